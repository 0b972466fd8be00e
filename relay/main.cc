// kestrova-relay: lets phones reach a computer through the computer's
// outbound WebSocket. See README.md.
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "relay/options.h"
#include "relay/registry.h"
#include "relay/server.h"
#include "relay/state_files.h"

int main(int argc, char** argv) {
  using namespace kestrova::relay;
  std::vector<std::string> args(argv + 1, argv + argc);
  ParsedOptions parsed = parseOptions(args);
  if (parsed.error) {
    std::fprintf(stderr,
                 "kestrova-relay: %s\nusage: kestrova-relay [--listen ADDR:PORT]... (--cert FILE --key FILE | "
                 "--plain) [--state DIR] [--allow FILE] [--head-timeout SECONDS]\n"
                 "       kestrova-relay [--state DIR] [--allow FILE] (allow | unpin) ID\n",
                 parsed.error->c_str());
    return 2;
  }
  const Options& options = parsed.options;
  if (!options.command.empty()) {
    auto error = options.command == "allow" ? allowId(options.allowPath(), options.commandId)
                                            : unpinId(options.pinsPath(), options.commandId);
    if (error) {
      std::fprintf(stderr, "kestrova-relay: %s\n", error->c_str());
      return 1;
    }
    return 0;
  }

  ::mkdir(options.state.c_str(), 0700);
  PinsRead pins = readPins(options.pinsPath());
  if (pins.error) {
    std::fprintf(stderr, "kestrova-relay: cannot read the pinned keys, not starting: %s\n", pins.error->c_str());
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  return serve(options, std::move(pins.pins));
}
