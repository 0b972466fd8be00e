#pragma once

#include "relay/options.h"
#include "relay/registry.h"

namespace kestrova::relay {

// Serves until SIGTERM or SIGINT; returns the process's exit status.
// `pins` are those read at start.
int serve(const Options& options, Pins pins);

}  // namespace kestrova::relay
