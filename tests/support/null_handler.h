#pragma once

#include "server/web_client.h"

namespace kestrova::test {

// A connection handler that ignores everything, for tests that drive a
// client's send side or the hub directly.
class NullHandler final : public WebClientHandler {
 public:
  void handleHTTP(const std::shared_ptr<WebClient>&, std::string, Bytes) override {}
  void handleFrame(const std::shared_ptr<WebClient>&, std::uint8_t, Bytes) override {}
};

}  // namespace kestrova::test
