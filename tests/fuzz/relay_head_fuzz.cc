// The relay's head scan, routing and target rewrite on arbitrary bytes: a
// rewritten head is the received one less "/m/<id>", and nothing is read
// past the buffer.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "relay/relay_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrova::relay;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  HeadScan scan = scanHead(input);
  if (scan.status != HeadScan::Status::Ready) return 0;
  if (scan.headSize > size || scan.headSize > kMaxHeadBytes) std::abort();
  std::string_view head = input.substr(0, scan.headSize);
  Request request = parseRequest(head);
  if (request.route == Request::Route::Phone) {
    if (!isTokenText(request.id, 1, 64)) std::abort();
    if (request.head.size() + 3 + request.id.size() != head.size()) std::abort();
    std::size_t target = head.find(' ') + 1;
    if (request.head.substr(0, target) != head.substr(0, target)) std::abort();
    if (request.head.compare(target, 1, "/") != 0) std::abort();
    if (std::string_view(request.head).substr(target) != head.substr(target + 3 + request.id.size())) std::abort();
  }
  if (request.route == Request::Route::Redirect && request.location.rfind("/m/" + request.id + "/", 0) != 0)
    std::abort();
  return 0;
}
