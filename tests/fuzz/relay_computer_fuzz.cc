// A computer's messages and phones' events in any order into the stream
// table: no phone is written to unless its stream was opened, and none after
// the table let go of it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "relay/hub.h"

namespace {

using namespace kestrova::relay;

struct CheckedPhone final : PhoneLink {
  void write(kestrova::Bytes bytes) override {
    if (!opened || ended) std::abort();
    held += bytes.size();
  }
  std::size_t queued() const override { return held; }
  void finish() override { end(); }
  void cut() override { end(); }
  void setReading(bool) override {
    if (!opened || ended) std::abort();
  }
  void end() {
    if (!opened || ended) std::abort();
    ended = true;
  }
  bool opened = false;
  bool ended = false;
  std::size_t held = 0;
};

struct QuietComputer final : ComputerLink {
  void send(kestrova::Bytes message) override { held += message.size(); }
  std::size_t queued() const override { return held; }
  void close() override {}
  std::size_t held = 0;
};

}  // namespace

// Each step: one byte of operation, then for a computer message a length
// byte and that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Hub hub;
  QuietComputer computer;
  hub.attach("home", &computer);
  std::vector<CheckedPhone> phones(8);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    std::uint8_t op = static_cast<std::uint8_t>(input[0]);
    input.remove_prefix(1);
    CheckedPhone& phone = phones[op % phones.size()];
    switch ((op >> 3) % 5) {
      case 0:
        if (!phone.opened) {
          phone.opened = true;
          hub.open("home", &phone, "192.0.2.1", "GET / HTTP/1.1\r\n\r\n", op % 3, op & 0x80);
        }
        break;
      case 1:
        if (phone.opened && !phone.ended) hub.fromPhone(&phone, "xy");
        break;
      case 2:
        if (phone.opened && !phone.ended) {
          phone.ended = true;
          hub.phoneGone(&phone);
        }
        break;
      case 3:
        computer.held = (op & 0x40) ? Hub::kPauseAbove + 1 : 0;
        hub.computerDrained(&computer);
        break;
      case 4: {
        if (input.empty()) return 0;
        std::size_t length = std::min<std::size_t>(static_cast<std::uint8_t>(input[0]), input.size() - 1);
        hub.fromComputer(&computer, input.substr(1, length));
        input.remove_prefix(1 + length);
        break;
      }
    }
  }
  hub.detach(&computer);
  return 0;
}
