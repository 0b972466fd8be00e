#pragma once

#include <memory>

#include "base/log.h"

namespace kestrova {

// Sends people-facing lines and the "capture" log to journald (fields
// SUBSYSTEM and CATEGORY) and, when `alsoTerminal`, to stderr.
std::shared_ptr<LogSink> makeJournaldSink(bool alsoTerminal);

}  // namespace kestrova
