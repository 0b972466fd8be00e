#pragma once

#include <string>
#include <utility>

#include "server/message_dispatch.h"
#include "server/viewer_services.h"

namespace kestrova::test {

// Hands `text` to `sink` as the message dispatch does: parsed once, and
// dropped unless it is a JSON object with a string "t".
inline void sendText(InputSink& sink, std::string text) {
  if (auto message = parseViewerMessage(std::move(text))) sink.handle(std::move(*message));
}

}  // namespace kestrova::test
