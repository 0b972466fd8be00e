#pragma once

#include <string>

#include "app/phone_stack.h"
#include "base/clock.h"
#include "base/io_runtime.h"

namespace kestrova::test {

// The program's phone stack as the loopback tests run it: on `io`'s pool,
// with a relay host that reaches nobody and the computer named "Test Box".
// `transport` and `preferences` must outlive the stack.
inline PhoneStack::Environment loopbackPhones(const std::string& supportFolder, IoRuntime& io,
                                              Transport& transport, Preferences& preferences) {
  PhoneStack::Environment env;
  env.supportFolder = supportFolder;
  env.main = io.makeStrand();
  env.makeStrand = [&io] { return io.makeStrand(); };
  env.transport = &transport;
  env.preferences = &preferences;
  env.clock = &systemClock();
  env.relayHost = "relay.example.invalid";
  env.macName = "Test Box";
  return env;
}

}  // namespace kestrova::test
