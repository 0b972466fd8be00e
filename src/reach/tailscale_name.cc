#include "reach/tailscale_name.h"

#include <boost/json/parse.hpp>
#include <chrono>

#include "base/json_members.h"
#include "reach/dns_name.h"

namespace kestrova {

std::optional<std::string> magicDNSName(ToolRunner& runner, const std::string& tool) {
  ToolResult result = runner.run(tool, {"status", "--json"}, std::chrono::seconds(3), true);
  if (!result.succeeded()) return std::nullopt;
  return magicDNSNameFromStatus(result.output);
}

std::optional<std::string> magicDNSNameFromStatus(std::string_view output) {
  if (output.size() > kToolOutputLimit) return std::nullopt;
  boost::system::error_code ec;
  boost::json::value status = boost::json::parse(output, ec);
  if (ec || !status.is_object()) return std::nullopt;
  const boost::json::value* self = status.as_object().if_contains("Self");
  if (!self || !self->is_object()) return std::nullopt;
  std::optional<std::string> dnsName = member::string(self->as_object(), "DNSName");
  if (!dnsName) return std::nullopt;

  std::string_view name = *dnsName;
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  constexpr std::string_view suffix = ".ts.net";
  if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  if (!validDnsName(name)) return std::nullopt;
  return std::string(name);
}

}  // namespace kestrova
