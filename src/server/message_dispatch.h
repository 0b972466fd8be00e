#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/sequence.h"
#include "server/viewer_services.h"

namespace kestrova {

class WebClient;

// Routes every frame an upgraded viewer sends, in a fixed order: control
// frames, then text by its raw beginning (so acknowledgements and pings cost
// no parsing), owner commands, the pause gate, clipboard, files, video, and
// finally input. Runs on the viewer's queue.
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

 private:
  void handleText(const std::shared_ptr<WebClient>& client, const std::string& text);
  void ownerCommand(const std::shared_ptr<WebClient>& client, const std::string& text);
  bool paused() const;

  Targets targets_;
  std::shared_ptr<Sequence> main_;
};

// The push target that a `push` message asks for.
PushTarget pushTargetFrom(const boost::json::object& message);

}  // namespace kestrova
