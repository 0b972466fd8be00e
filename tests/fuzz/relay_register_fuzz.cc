// Registration queries from outside: only an allowed id with its pinned key
// (or a first key) is accepted, and a bad query never throws.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "relay/registry.h"
#include "tests/support/fake_clock.h"

namespace {

const std::string kPinnedKey = "pinned-key-0123456789";

// A folder for the pins the accepted registrations write, removed at exit.
std::string stateFolder() {
  static char name[] = "/tmp/kst-relay-fuzz-XXXXXX";
  std::string folder = mkdtemp(name);
  std::atexit([] { std::filesystem::remove_all(name); });
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrova::relay;
  static const std::string folder = stateFolder();
  static kestrova::test::FakeClock clock;
  AddressLimits limits(clock);
  Pins pins;
  pins["home"] = Pin{keyHash(kPinnedKey), 1, 1};
  Registry registry(clock, limits, folder + "/pins.json", pins);
  registry.setAllowed({"home", "office"});
  std::string_view query(reinterpret_cast<const char*>(data), size);
  Registry::Result result = registry.registerComputer(query, "192.0.2.1");
  if (result.outcome == Registry::Outcome::Accepted) {
    if (result.id != "home" && result.id != "office") std::abort();
    if (result.id == "home" && query.find("key=" + kPinnedKey) == std::string_view::npos) std::abort();
  }
  return 0;
}
