#pragma once

#include <chrono>
#include <thread>

namespace kestrova::test {

// Whether `probe` comes true within `within`, asked every 10 ms: for what
// other threads and processes of a test do at their own pace.
template <typename Probe>
bool eventually(Probe probe, std::chrono::milliseconds within = std::chrono::seconds(15)) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (!probe()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kestrova::test
