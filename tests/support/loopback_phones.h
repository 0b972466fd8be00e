#pragma once

#include <functional>
#include <future>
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

// Runs `task` as one of `sequence`'s tasks and waits for it. The stack is set
// up on its main sequence, as in the program: its callbacks already run there
// while it loads. Never call this from `sequence` itself.
inline void runOn(Sequence& sequence, const std::function<void()>& task) {
  std::promise<void> done;
  sequence.post([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace kestrova::test
