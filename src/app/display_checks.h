#pragma once

#include <string>

namespace kestrova {

struct DesktopBackends;

// What this X display allows, read once at start: X11 asks for no
// permissions, so what the server offers is final for the run.
struct DisplayChecks {
  bool screenOK = false;      // the capture source opened
  std::string screenProblem;  // why not
  bool accessOK = false;      // input can be posted (XTEST)
};

// `backends` is none when the display did not answer; `openError` says why.
DisplayChecks checkDisplay(const DesktopBackends* backends, const std::string& openError);

}  // namespace kestrova
