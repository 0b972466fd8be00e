#pragma once

#include <memory>

#include "tests/support/private_bus.h"
#include "tests/support/standin_logind.h"

namespace kestrova::test {

// The process's system bus (with the stand-in logind on it) and session
// bus, both private, exported before Qt's first connection to either.
struct ReadinessBuses {
  std::unique_ptr<PrivateBus> system;
  std::unique_ptr<PrivateBus> session;
  std::unique_ptr<StandinLogind> logind;
  bool ready() const { return logind && logind->ready() && !session->address().empty(); }
};

ReadinessBuses& readinessBuses();

}  // namespace kestrova::test
