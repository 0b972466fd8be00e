#pragma once

#include <boost/json/object.hpp>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "control/input_sink.h"

namespace kestrova {

class WebClient;

// What the message dispatch hands viewer messages to. Each is implemented by
// the component that owns the feature and wired by the app shell; a missing
// one (nullptr) means the feature is not part of this build yet and its
// messages are dropped.

// Acknowledgements, decoder statistics and video on/off (fan-out and rate
// control). Called on the viewer's queue.
class VideoFeedback {
 public:
  virtual ~VideoFeedback() = default;
  virtual void ack(const std::shared_ptr<WebClient>& viewer) = 0;
  virtual void noteDecode(long long queueMax, long long decodeMax) = 0;
  // The page lost its decoder state: drop its queue and make a key frame.
  virtual void keyFrameWanted(const std::shared_ptr<WebClient>& viewer) = 0;
  virtual void setVideo(const std::shared_ptr<WebClient>& viewer, bool on) = 0;
};

// The push target a viewer asks to be notified at.
struct PushTarget {
  bool clear = true;
  std::string endpoint;
  std::string p256dh;
  std::string auth;
};

// Commands only owner viewers may give. Called on the viewer's queue.
class OwnerCommands {
 public:
  virtual ~OwnerCommands() = default;
  virtual void pairDecide(const std::string& id, bool allow, bool owner) = 0;
  virtual void setPush(const std::string& token, const PushTarget& target) = 0;
  virtual void forget(const std::string& id) = 0;
  virtual void sendDevices(const std::shared_ptr<WebClient>& viewer) = 0;
  virtual void resetLink() = 0;
};

// Clipboard text from a viewer. Called on the main sequence.
class ClipboardSink {
 public:
  virtual ~ClipboardSink() = default;
  virtual void set(const std::string& text, const std::shared_ptr<WebClient>& from) = 0;
};

// File transfers. Called on the viewer's queue; every call names its
// sender, because a transfer belongs to the device that started it.
class FileReceiver {
 public:
  virtual ~FileReceiver() = default;
  virtual void chunk(Bytes frame, const std::shared_ptr<WebClient>& from) = 0;
  virtual void put(const boost::json::object& message, const std::shared_ptr<WebClient>& from) = 0;
  virtual void sum(const boost::json::object& message, const std::shared_ptr<WebClient>& from) = 0;
  virtual void get(const boost::json::object& message, const std::shared_ptr<WebClient>& from) = 0;
  virtual void ack(const boost::json::object& message, const std::shared_ptr<WebClient>& from) = 0;
  virtual void cancel(const boost::json::object& message,
                      const std::shared_ptr<WebClient>& from) = 0;
};

}  // namespace kestrova
