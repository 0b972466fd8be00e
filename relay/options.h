#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::relay {

struct ListenAddress {
  std::string host;  // without brackets
  unsigned short port = 0;
};

struct Options {
  std::vector<ListenAddress> listen;  // empty: 0.0.0.0:443 and [::]:443
  std::string cert, key;
  bool plain = false;
  std::string state = "/var/lib/kestrova-relay";
  std::string allow;  // empty: <state>/allow
  std::chrono::seconds headTimeout{10};
  // A subcommand ("allow", "unpin") and its id, or none to serve.
  std::string command, commandId;

  std::string allowPath() const { return allow.empty() ? state + "/allow" : allow; }
  std::string pinsPath() const { return state + "/pins.json"; }
};

// Options, or the error text for a command line that does not read.
struct ParsedOptions {
  Options options;
  std::optional<std::string> error;
};
ParsedOptions parseOptions(const std::vector<std::string>& args);

// "ADDR:PORT", the address of IPv6 in brackets.
std::optional<ListenAddress> parseListenAddress(const std::string& text);

}  // namespace kestrova::relay
