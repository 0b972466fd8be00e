#pragma once

#include "app/screen_stack.h"

namespace kestrova {

struct DesktopBackends;

// Moves the parts the screen stack runs on out of `desktop` into `env`: the
// pointer reader always, the capture with its sequences, encoders and window
// services only when both the capture source and the window services are
// there. Otherwise logs why capture cannot run, and the stack made from
// `env` stays idle. Main sequence.
void takeScreenBackends(DesktopBackends& desktop, ScreenStack::Environment& env);

}  // namespace kestrova
