// A whole connection fed arbitrary bytes in arbitrary read sizes: the HTTP
// and frame pumps together, upgrading on "GET /ws", with an inline queue and
// a connection that records sends.
#include <cstdint>
#include <string_view>

#include "server/web_client.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace kestrova;
using fuzz::InlineSequence;
using fuzz::SinkConnection;

class UpgradingHandler final : public WebClientHandler {
 public:
  void handleHTTP(const std::shared_ptr<WebClient>& client, std::string header, Bytes) override {
    if (header.rfind("GET /ws", 0) == 0) {
      client->upgraded = true;
    } else {
      client->reply("404 Not Found", "{}");
    }
  }
  void handleFrame(const std::shared_ptr<WebClient>& client, std::uint8_t opcode,
                   Bytes payload) override {
    if (opcode == 8) client->close();
    if (opcode == 9) client->sendFrame(10, payload);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto queue = std::make_shared<InlineSequence>();
  auto connection = std::make_shared<SinkConnection>();
  auto client = std::make_shared<WebClient>(connection, queue, systemClock(),
                                            std::make_shared<UpgradingHandler>(), false, false);
  client->start();
  // The first byte of each chunk says how long the chunk is.
  std::size_t pos = 0;
  while (pos < size && connection->pending && !connection->cancelled) {
    std::size_t chunk = 1 + data[pos] * 4;
    ++pos;
    std::size_t n = chunk < size - pos ? chunk : size - pos;
    auto done = std::move(connection->pending);
    connection->pending = nullptr;
    done(Bytes(reinterpret_cast<const char*>(data + pos), n), false, std::nullopt);
    queue->drain();
    pos += n;
  }
  return 0;
}
