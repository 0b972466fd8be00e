/*
 * Turns the result of opening the desktop backends into plain facts: without backends only the
 * open error is reported and both flags stay false.
 */
#include "app/display_checks.h"

#include "platform/linux/desktop_backends.h"

namespace kestrova {

DisplayChecks checkDisplay(const DesktopBackends* backends, const std::string& openError) {
  DisplayChecks checks;
  if (!backends) {
    checks.screenProblem = openError;
    return checks;
  }
  checks.screenOK = static_cast<bool>(backends->capture);
  checks.screenProblem = backends->capture.missing;
  checks.accessOK = static_cast<bool>(backends->poster);
  return checks;
}

}  // namespace kestrova
