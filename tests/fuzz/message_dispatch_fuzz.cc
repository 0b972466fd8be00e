// The text and binary dispatch on arbitrary payloads, as owner and guest,
// paused or not, with targets that accept everything.
#include <cstdint>

#include "server/message_dispatch.h"
#include "server/web_client.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace kestrova;

// One object can stand in for every target the dispatch calls, since it implements all five
// interfaces. The bodies are empty, so a run exercises the dispatch's own handling of the payload
// and nothing behind it.
class Everything final : public VideoFeedback,
                         public OwnerCommands,
                         public ClipboardSink,
                         public FileReceiver,
                         public InputSink {
 public:
  void ack(const std::shared_ptr<WebClient>&) override {}
  void noteDecode(long long, long long) override {}
  void keyFrameWanted(const std::shared_ptr<WebClient>&) override {}
  void setVideo(const std::shared_ptr<WebClient>&, bool) override {}
  void pairDecide(const std::string&, bool, bool) override {}
  void setPush(const std::string&, const PushTarget&) override {}
  void forget(const std::string&) override {}
  void sendDevices(const std::shared_ptr<WebClient>&) override {}
  void resetLink() override {}
  void set(const std::string&, const std::shared_ptr<WebClient>&) override {}
  void chunk(Bytes, const std::shared_ptr<WebClient>&) override {}
  void sum(const boost::json::object&, const std::shared_ptr<WebClient>&) override {}
  void put(const boost::json::object&, const std::shared_ptr<WebClient>&) override {}
  void get(const boost::json::object&, const std::shared_ptr<WebClient>&) override {}
  void ack(const boost::json::object&, const std::shared_ptr<WebClient>&) override {}
  void cancel(const boost::json::object&, const std::shared_ptr<WebClient>&) override {}
  void handle(ViewerMessage) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The control byte must exist: with size 0, reading data[0] would be out of bounds and size - 1
  // would wrap around.
  if (size < 1) return 0;
  // Shared by all runs, which is harmless because it has no fields to carry state from one input
  // to the next.
  static Everything targets;
  auto queue = std::make_shared<fuzz::InlineSequence>();
  // The first byte sets up the run: the low four bits are the opcode, 0x10 pauses, 0x20 makes the
  // client owner. So 0x21 is opcode 1 from an unpaused owner.
  bool paused = data[0] & 0x10;
  MessageDispatch dispatch({&targets, &targets, &targets, &targets, &targets,
                            [paused] { return paused; }, [](const std::string&) {}},
                           queue);
  auto client =
      std::make_shared<WebClient>(std::make_shared<fuzz::SinkConnection>(), queue, systemClock(),
                                  std::make_shared<fuzz::NoHandler>(), false, false);
  client->setOwner(data[0] & 0x20);
  // The payload starts after the control byte, so a one-byte input gives an empty payload.
  dispatch.handleFrame(client, data[0] & 0x0F,
                       Bytes(reinterpret_cast<const char*>(data + 1), size - 1));
  // Drained while dispatch and client still exist.
  queue->drain();
  return 0;
}
