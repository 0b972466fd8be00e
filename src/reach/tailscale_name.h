#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "reach/tool_runner.h"

namespace kestrova {

// Tailscale's command-line tool. Only its calls are relied on: `status
// --json` (the "Self" object's "DNSName") and `cert` (two PEM files).
inline constexpr std::string_view kTailscaleTool = "/usr/bin/tailscale";

// This computer's MagicDNS name, from `<tool> status --json` run for at
// most 3 s with its output captured: none when the tool is missing, runs
// too long, fails or says no usable name (see below). Blocks for up to the
// time-out plus the runner's kill grace; call it off the main sequence.
std::optional<std::string> magicDNSName(ToolRunner& runner,
                                        const std::string& tool = std::string(kTailscaleTool));

// The name in the tool's status output: the output must be a JSON object
// (at most kToolOutputLimit bytes) whose "Self" is an object whose
// "DNSName" is a string; dots are trimmed from both ends, and the rest must
// end with ".ts.net" and be a valid DNS name, since it goes into links,
// headers and the `cert` call. Anything else is no name.
std::optional<std::string> magicDNSNameFromStatus(std::string_view output);

}  // namespace kestrova
