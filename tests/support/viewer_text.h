#pragma once

#include <boost/json/parse.hpp>
#include <string>
#include <utility>

#include "control/input_sink.h"

namespace kestrova::test {

// Hands `text` to `sink` as the viewer's message dispatch does: parsed once,
// and dropped unless it is a JSON object with a string "t".
inline void sendText(InputSink& sink, std::string text) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec);
  if (ec || !value.is_object()) return;
  auto& o = value.as_object();
  auto type = o.find("t");
  if (type == o.end() || !type->value().is_string()) return;
  ViewerMessage message;
  message.type = std::string(type->value().as_string());
  message.members = std::move(o);
  message.text = std::move(text);
  sink.handle(std::move(message));
}

}  // namespace kestrova::test
