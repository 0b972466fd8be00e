#pragma once

#include <boost/json/object.hpp>
#include <functional>
#include <string>

namespace kestrova {

// One text message of a viewer, parsed once by the dispatch: a JSON object
// with a string "t". `text` is what the page sent, for limits and logs.
struct ViewerMessage {
  std::string text;
  std::string type;
  boost::json::object members;
  // Answers the viewer that sent it; unset where nothing may answer.
  std::function<void(const std::string& text)> reply;
};

// Pointer, keyboard, text, apps and lock-screen messages, handed over by the
// viewer's message dispatch. It reads them on the caller's sequence and acts
// later, on a sequence of its own.
class InputSink {
 public:
  virtual ~InputSink() = default;
  virtual void handle(ViewerMessage message) = 0;
};

}  // namespace kestrova
