#include "relay/options.h"

#include <charconv>

#include "relay/relay_head.h"

namespace kestrova::relay {

std::optional<ListenAddress> parseListenAddress(const std::string& text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  ListenAddress out;
  out.host = text.substr(0, colon);
  if (out.host.front() == '[') {
    if (out.host.size() < 3 || out.host.back() != ']') return std::nullopt;
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  std::string_view port = std::string_view(text).substr(colon + 1);
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), out.port);
  if (port.empty() || ec != std::errc() || ptr != port.data() + port.size()) return std::nullopt;
  return out;
}

ParsedOptions parseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  auto fail = [&](std::string text) {
    parsed.error = std::move(text);
    return parsed;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--plain") {
      o.plain = true;
    } else if (arg == "--listen" || arg == "--cert" || arg == "--key" || arg == "--state" || arg == "--allow" ||
               arg == "--head-timeout") {
      auto v = value();
      if (!v) return fail(arg + " needs a value");
      if (arg == "--listen") {
        auto address = parseListenAddress(*v);
        if (!address) return fail("--listen wants ADDR:PORT, not " + *v);
        o.listen.push_back(*address);
      } else if (arg == "--cert") {
        o.cert = *v;
      } else if (arg == "--key") {
        o.key = *v;
      } else if (arg == "--state") {
        o.state = *v;
      } else if (arg == "--allow") {
        o.allow = *v;
      } else {
        int seconds = 0;
        auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), seconds);
        if (ec != std::errc() || ptr != v->data() + v->size() || seconds < 1)
          return fail("--head-timeout wants a number of seconds");
        o.headTimeout = std::chrono::seconds(seconds);
      }
    } else if ((arg == "allow" || arg == "unpin") && o.command.empty() && i + 1 < args.size()) {
      o.command = arg;
      o.commandId = args[++i];
      if (!isTokenText(o.commandId, 1, 64)) return fail("not a relay id: " + o.commandId);
    } else {
      return fail("unknown argument: " + arg);
    }
  }
  if (o.command.empty() && !o.plain && (o.cert.empty() || o.key.empty()))
    return fail("--cert and --key are needed (or --plain)");
  return parsed;
}

}  // namespace kestrova::relay
