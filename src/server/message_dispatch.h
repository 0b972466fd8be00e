#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/sequence.h"
#include "server/viewer_services.h"

namespace kestrova {

class WebClient;

// Routes every frame an upgraded viewer sends: control frames, then text.
// The page's most frequent texts (acknowledgements, pings, decoder
// statistics) are recognised by their exact beginning and cost no parsing;
// every other text is parsed once and routed by its type through two tables:
// what works at any time (owner commands), then, unless sharing is paused,
// clipboard, files and video; the rest is input. While paused only an owner's
// resume passes. Runs on the viewer's queue.
class MessageDispatch {
 public:
  struct Targets {
    VideoFeedback* video = nullptr;
    OwnerCommands* owner = nullptr;
    ClipboardSink* clipboard = nullptr;
    FileReceiver* files = nullptr;
    InputSink* input = nullptr;
    // Sharing state, and resuming it from an owner device.
    std::function<bool()> paused;
    std::function<void(const std::string& who)> resume;
  };

  // `main` is where clipboard and resume run; the targets must outlive this.
  MessageDispatch(Targets targets, std::shared_ptr<Sequence> main);

  void handleFrame(const std::shared_ptr<WebClient>& client, std::uint8_t opcode, Bytes payload);

  // One entry of a routing table: a type, or with `family` every type that
  // begins with it, so that a family's unknown types never reach input.
  struct Route {
    std::string_view type;
    bool family = false;
    bool ownerOnly = false;
    void (MessageDispatch::*handle)(const std::shared_ptr<WebClient>&, ViewerMessage&) = nullptr;
  };

 private:
  void handleText(const std::shared_ptr<WebClient>& client, Bytes text);
  bool paused() const;

  void vstats(const std::shared_ptr<WebClient>& client, const Bytes& text);
  void pairDecide(const std::shared_ptr<WebClient>& client, ViewerMessage& message);
  void push(const std::shared_ptr<WebClient>& client, ViewerMessage& message);
  void forget(const std::shared_ptr<WebClient>& client, ViewerMessage& message);
  void devices(const std::shared_ptr<WebClient>& client, ViewerMessage& message);
  void resetLink(const std::shared_ptr<WebClient>& client, ViewerMessage& message);
  void clipboard(const std::shared_ptr<WebClient>& client, ViewerMessage& message);
  void files(const std::shared_ptr<WebClient>& client, ViewerMessage& message);
  void keyFrame(const std::shared_ptr<WebClient>& client, ViewerMessage& message);
  void video(const std::shared_ptr<WebClient>& client, ViewerMessage& message);
  void ignore(const std::shared_ptr<WebClient>&, ViewerMessage&) {}

  static const Route kAnyTime[];
  static const Route kWhileSharing[];

  Targets targets_;
  std::shared_ptr<Sequence> main_;
};

// The paste key, as input reads it: Command-V (Control-V on this desktop).
ViewerMessage pasteKeyPress();

// `text` as a viewer message; none unless it is a JSON object with a string
// "t".
std::optional<ViewerMessage> parseViewerMessage(Bytes text);

// The push target that a `push` message asks for.
PushTarget pushTargetFrom(const boost::json::object& message);

}  // namespace kestrova
