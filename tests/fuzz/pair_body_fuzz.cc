// POST /pair bodies of any shape against a real registry in a scratch
// folder: parsing never fails loudly and every body gets an answer.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "access/pairing.h"
#include "server/pair_endpoints.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto queue = std::make_shared<fuzz::InlineSequence>();
  static std::shared_ptr<Pairing> pairing = [] {
    std::string folder = std::filesystem::temp_directory_path() / "kestrova-pair-fuzz";
    std::filesystem::remove_all(folder);
    auto p = Pairing::create(folder, queue, queue, systemClock());
    p->load();
    queue->drain();
    return p;
  }();
  static PairEndpoints endpoints(pairing);
  auto connection = std::make_shared<fuzz::SinkConnection>();
  auto client = std::make_shared<WebClient>(connection, queue, systemClock(),
                                            std::make_shared<fuzz::NoHandler>(), false, false);
  endpoints.pair(client, Bytes(reinterpret_cast<const char*>(data), size));
  queue->drain();
  if (connection->sent.rfind("HTTP/1.1 ", 0) != 0) std::abort();
  return 0;
}
