// Registrations, assertions and app signatures of any shape against a live
// challenge: every check ends in a passkey, a counter or a failure.
//
// Input: one mode byte (0 register, 1 assert, else the app's check), then
// the members separated by "|||": client data JSON, attestation object or
// authenticator data, signature, app public key. The challenge issued for
// each run is always 43 "A"s, so seeds can carry it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "access/webauthn.h"

using namespace kestrova;

namespace {

const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  for (;;) {
    auto at = text.find("|||");
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 3);
  }
  parts.resize(std::max<std::size_t>(parts.size(), 4));
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static WebAuthn webAuthn(systemClock(),
                           [](unsigned char* out, std::size_t n) { std::memset(out, 0, n); });
  // The generator point of P-256: a valid key for the stored passkey.
  static const Passkey passkey{
      "mac.example.test", "Y3JlZA",
      Bytes("\x04\x6b\x17\xd1\xf2\xe1\x2c\x42\x47\xf8\xbc\xe6\xe5\x63\xa4\x40\xf2\x77\x03\x7d"
            "\x81\x2d\xeb\x33\xa0\xf4\xa1\x39\x45\xd8\x98\xc2\x96\x4f\xe3\x42\xe2\xfe\x1a\x7f"
            "\x9b\x8e\xe7\xeb\x4a\x7c\x0f\x9e\x16\x2b\xce\x33\x57\x6b\x31\x5e\xce\xcb\xb6\x40"
            "\x68\x37\xbf\x51\xf5",
            65),
      0};
  if (size == 0) return 0;
  auto parts = split(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  std::string challenge =
      webAuthn.challenge(token, data[0] < 2 ? WebAuthn::Family::Passkey : WebAuthn::Family::App);
  const std::string origin = "https://mac.example.test:9250";
  switch (data[0]) {
    case 0: {
      auto r = webAuthn.registerPasskey(token, "mac.example.test", origin, parts[0], parts[1]);
      if (auto* p = std::get_if<Passkey>(&r); p && p->publicKey.size() != 65) std::abort();
      break;
    }
    case 1:
      (void)webAuthn.assertPasskey(token, passkey, origin, parts[0], parts[1], parts[2]);
      break;
    default:
      (void)webAuthn.assertNative(token, challenge, parts[3], parts[2]);
      break;
  }
  return 0;
}
