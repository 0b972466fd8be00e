/*
 * Hands the desktop's back-ends to the screen stack's environment as one set, or only the pointer
 * when a required part is missing.
 */
#include "app/screen_backends.h"

#include "base/log.h"
#include "base/thread_sequence.h"
#include "platform/linux/desktop_backends.h"

namespace kestrova {

void takeScreenBackends(DesktopBackends& desktop, ScreenStack::Environment& env) {
  // Moved before the checks, so the pointer can be read even where capture cannot run.
  env.pointer = std::move(desktop.pointer.value);
  if (!desktop.capture) {
    logSystem("Kestrova capture failed: " + desktop.capture.missing);
    return;
  }
  if (!desktop.windows) {
    logSystem("Kestrova capture failed: " + desktop.windows.missing);
    return;
  }
  env.capture = std::move(desktop.captureSequence);
  env.jpegSequence = std::make_unique<ThreadSequence>("kestrova.jpeg");
  env.source = std::move(desktop.capture.value);
  env.windows = std::move(desktop.windows.value);
  // The encoders are not checked here; a null one leaves the stack idle.
  env.h264 = std::move(desktop.h264.value);
  env.jpeg = std::move(desktop.jpeg.value);
}

}  // namespace kestrova
