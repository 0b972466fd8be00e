#pragma once

#include "server/web_client.h"

namespace kestrova {

// Answers every request with 404 and closes upgraded connections: what a
// connection meets when no routes are installed.
class NotFoundHandler final : public WebClientHandler {
 public:
  void handleHTTP(const std::shared_ptr<WebClient>& client, std::string, Bytes) override {
    client->reply("404 Not Found", R"({"error":"not found"})");
  }
  void handleFrame(const std::shared_ptr<WebClient>& client, std::uint8_t, Bytes) override {
    client->close();
  }
};

}  // namespace kestrova
