// The Tailscale tool's status output as any bytes: a name or nothing, and a
// name is always one that may go into a link, a header and the cert call.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reach/tailscale_name.h"

using namespace kestrova;

namespace {

// The tool, answering with the fuzzer's bytes.
class BytesTool final : public ToolRunner {
 public:
  explicit BytesTool(std::string_view output) : output_(output) {}
  ToolResult run(const std::string&, const std::vector<std::string>&, std::chrono::milliseconds,
                 bool) override {
    ToolResult result;
    result.end = ToolResult::End::Exited;
    result.exitStatus = 0;
    result.output = std::string(output_);
    return result;
  }

 private:
  std::string_view output_;
};

// Written apart from the code under test: letters, digits, "-" and dots;
// labels of 1–63 without "-" at either end; at most 253; ".ts.net" last.
bool acceptable(const std::string& name) {
  constexpr std::string_view suffix = ".ts.net";
  if (name.size() > 253 || name.size() <= suffix.size()) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  std::size_t label = 0;
  char previous = '.';
  for (char c : name) {
    if (c == '.') {
      if (label == 0 || previous == '-') return false;
      label = 0;
    } else {
      bool allowed =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!allowed || (label == 0 && c == '-') || ++label > 63) return false;
    }
    previous = c;
  }
  return label > 0 && previous != '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view output(reinterpret_cast<const char*>(data), size);
  BytesTool tool(output);
  auto name = magicDNSName(tool);
  if (name != magicDNSNameFromStatus(output)) std::abort();
  if (name && !acceptable(*name)) std::abort();
  return 0;
}
