#include "server/message_dispatch.h"

#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <string>
#include <vector>

#include "server/web_client.h"
#include "tests/support/fake_connection.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/null_handler.h"
#include "tests/support/ws_test_frames.h"

namespace kestrova {
namespace {

// One recorder behind every target; each call appends a line.
class Recorder final : public VideoFeedback,
                       public OwnerCommands,
                       public ClipboardSink,
                       public FileReceiver,
                       public InputSink {
 public:
  void ack(const std::shared_ptr<WebClient>&) override { log.push_back("ack"); }
  void noteDecode(long long q, long long d) override {
    log.push_back("noteDecode " + std::to_string(q) + " " + std::to_string(d));
  }
  void keyFrameWanted(const std::shared_ptr<WebClient>&) override { log.push_back("keyFrame"); }
  void setVideo(const std::shared_ptr<WebClient>&, bool on) override {
    log.push_back(std::string("setVideo ") + (on ? "on" : "off"));
  }
  void pairDecide(const std::string& id, bool allow, bool owner) override {
    log.push_back("pairDecide " + id + " " + std::to_string(allow) + std::to_string(owner));
  }
  void setPush(const std::string& token, const PushTarget& t) override {
    log.push_back("setPush " + token + " " +
                  (t.clear ? std::string("clear") : t.endpoint + " " + t.p256dh + " " + t.auth));
  }
  void forget(const std::string& id) override { log.push_back("forget " + id); }
  void sendDevices(const std::shared_ptr<WebClient>&) override { log.push_back("devices"); }
  void resetLink() override { log.push_back("resetLink"); }
  void set(const std::string& text, const std::shared_ptr<WebClient>&) override {
    log.push_back("clipboard " + text);
  }
  void chunk(Bytes frame, const std::shared_ptr<WebClient>&) override {
    log.push_back("chunk " + std::to_string(frame.size()));
  }
  void put(const boost::json::object& o, const std::shared_ptr<WebClient>&) override {
    log.push_back("fput " + boost::json::serialize(o));
  }
  void get(const boost::json::object&, const std::shared_ptr<WebClient>&) override {
    log.push_back("fget");
  }
  void sum(const boost::json::object&, const std::shared_ptr<WebClient>&) override {
    log.push_back("fsum");
  }
  void ack(const boost::json::object&, const std::shared_ptr<WebClient>&) override {
    log.push_back("fack");
  }
  void cancel(const boost::json::object&, const std::shared_ptr<WebClient>&) override {
    log.push_back("fcancel");
  }
  void handle(ViewerMessage message) override {
    log.push_back("input " + message.text);
    inputs.push_back(std::move(message));
  }

  std::vector<std::string> log;
  std::vector<ViewerMessage> inputs;
};

using test::NullHandler;

// A client and a dispatch whose targets all point at rec. The callbacks capture this, so a fixture
// must not be moved.
struct Fixture {
  explicit Fixture(bool owner, bool paused) : pausedState(paused) {
    client = std::make_shared<WebClient>(connection, queue, clock, std::make_shared<NullHandler>(),
                                         false, false);
    client->setOwner(owner);
    // The push cases expect this token in the log, which shows that it comes from the connection
    // and not from the message.
    client->setToken("tok-of-this-viewer");
    client->start();
    queue->runUntilIdle();
    MessageDispatch::Targets t{
        &rec,
        &rec,
        &rec,
        &rec,
        &rec,
        [this] { return pausedState; },
        [this](const std::string& who) { rec.log.push_back("resume " + who); }};
    dispatch = std::make_unique<MessageDispatch>(t, main);
  }
  // Returns the whole log so far, not just the lines this frame added, so a later call that does
  // nothing returns the same log again.
  std::vector<std::string> send(std::uint8_t opcode, const std::string& payload) {
    dispatch->handleFrame(client, opcode, payload);
    queue->runUntilIdle();
    main->runUntilIdle();
    return rec.log;
  }

  test::FakeClock clock;
  std::shared_ptr<test::ManualSequence> queue = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<test::ManualSequence> main = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<test::FakeConnection> connection = std::make_shared<test::FakeConnection>();
  std::shared_ptr<WebClient> client;
  Recorder rec;
  bool pausedState;
  std::unique_ptr<MessageDispatch> dispatch;
};

using Log = std::vector<std::string>;

TEST(MessageDispatch, TextGoesToItsTargetInOrderWithOwnerAndPauseGates) {
  struct Case {
    const char* text;
    bool owner;
    bool paused;
    Log expected;
  };
  const Case cases[] = {
      {R"({"t":"ack"})", false, false, {"ack"}},
      {R"({"t": "ack"})", false, false, {R"(input {"t": "ack"})"}},
      {R"({"t":"vstats","queueMax":4,"decodeMax":17,"frames":9})",
       false,
       true,
       {"noteDecode 4 17"}},
      {R"({"t":"vstats","queueMax":4.5,"decodeMax":"9"})", false, false, {"noteDecode 0 0"}},
      {R"({"t":"vstats","queueMax":2.0,"decodeMax":3e1})", false, false, {"noteDecode 2 30"}},
      {R"({"t":"vstats" broken)", false, false, {"noteDecode 0 0"}},
      {R"({"t":"forget","id":"x"})", false, false, {}},
      {R"({"t":"forget","id":"x"})", true, true, {"forget x"}},
      {R"({"t":"forget"})", true, false, {"forget "}},
      {R"({"t":"pairdecide","id":"r1","allow":true})", true, false, {"pairDecide r1 10"}},
      {R"({"t":"pairing"})", true, false, {}},  // owner prefix, unknown type
      {R"({"t":"devices"})", true, false, {"devices"}},
      {R"({"t":"resetlink"})", true, false, {"resetLink"}},
      {R"({"t":"push","apns":"0123456789abcdef0123456789ABCDEF"})",
       true,
       false,
       {"setPush tok-of-this-viewer apns:0123456789abcdef0123456789ABCDEF  "}},
      {R"({"t":"push","apns":"0123456789abcdef0123456789abcde"})",
       true,
       false,
       {"setPush tok-of-this-viewer clear"}},
      {R"({"t":"push","sub":{"endpoint":"https://push.example/x","keys":{"p256dh":"P","auth":"A"}}})",
       true,
       false,
       {"setPush tok-of-this-viewer https://push.example/x P A"}},
      {R"({"t":"push","sub":{"endpoint":"http://push.example/x","keys":{"p256dh":"P","auth":"A"}}})",
       true,
       false,
       {"setPush tok-of-this-viewer clear"}},
      {R"({"t":"push","sub":null})", true, false, {"setPush tok-of-this-viewer clear"}},
      {R"({"t":"resume"})", false, true, {}},
      {R"({"t":"resume"})", true, true, {"resume an owner device"}},
      {R"({"t":"click","x":0.5,"y":0.5})", true, true, {}},
      {R"({"t":"clip","s":"hello"})", false, true, {}},
      {R"({"t":"clip","s":"hello"})", false, false, {"clipboard hello"}},
      {R"({"t":"clip","s":5})", false, false, {}},
      {R"({"t":"paste","s":"hi"})",
       false,
       false,
       {"clipboard hi", R"(input {"t":"press","code":"KeyV","mods":["cmd"]})"}},
      // Nothing to paste presses nothing: the key would paste older text.
      {R"({"t":"paste","s":""})", false, false, {}},
      {R"({"t":"fput","id":"abcdefgh","name":"a.txt","size":3})",
       false,
       false,
       {R"(fput {"t":"fput","id":"abcdefgh","name":"a.txt","size":3})"}},
      {R"({"t":"fack","id":"abcdefgh","got":3})", false, false, {"fack"}},
      {R"({"t":"fsum","id":"abcdefgh","sha256":"00"})", false, false, {"fsum"}},
      {R"({"t":"fit"})", false, false, {}},  // taken by the file branch, never input
      {R"({"t":"vkey"})", false, false, {"keyFrame"}},
      {R"({"t":"video","on":true})", false, false, {"setVideo on"}},
      {R"({"t":"video","why":"decoder error","ua":"UA"})", false, false, {"setVideo off"}},
      {R"({"t":"click","x":0.5,"y":0.5})",
       false,
       false,
       {R"(input {"t":"click","x":0.5,"y":0.5})"}},
      {R"({"t":"resume"})", true, false, {R"(input {"t":"resume"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Fixture f(c.owner, c.paused);
    EXPECT_EQ(f.send(1, c.text), c.expected);
    EXPECT_FALSE(f.connection->isCancelled());
  }
}

// Input gets the message the dispatch parsed, and the paste key as members,
// so nothing downstream parses text again.
TEST(MessageDispatch, InputGetsParsedMessages) {
  Fixture f(false, false);
  f.send(1, R"({"t":"click","x":0.5,"y":0.25})");
  // Also writes a clipboard line to the log, but only its key press reaches inputs, which is why
  // two entries are expected.
  f.send(1, R"({"t":"paste","s":"hi"})");
  ASSERT_EQ(f.rec.inputs.size(), 2u);
  EXPECT_EQ(f.rec.inputs[0].type, "click");
  // as_double() throws for any other kind, so the number must have been stored as a double.
  EXPECT_EQ(f.rec.inputs[0].members.at("y").as_double(), 0.25);
  EXPECT_EQ(f.rec.inputs[1].type, "press");
  EXPECT_EQ(f.rec.inputs[1].members.at("code"), "KeyV");
  EXPECT_EQ(f.rec.inputs[1].members.at("mods"), (boost::json::array{"cmd"}));
}

TEST(MessageDispatch, ControlAndBinaryFrames) {
  Fixture f(false, false);
  EXPECT_TRUE(f.send(9, "x").empty());  // a ping is answered before any text
  ASSERT_EQ(f.connection->sent.size(), 1u);
  // 0x8a is a final pong frame; it returns the ping's one byte of payload.
  EXPECT_EQ(f.connection->sent[0], "\x8a\x01x");

  // A ping inside a text message is a separate thing, answered in JSON: 0x0c is the length of the
  // 12 bytes of text.
  f.send(1, R"({"t":"ping"})");
  EXPECT_EQ(f.connection->sent.back(), "\x81\x0c{\"t\":\"pong\"}");

  // The target gets the whole payload including the leading type byte: 1 + 8 + 4 = 13. The literal
  // is split so that the "a" does not become part of the hex escape.
  EXPECT_EQ(f.send(2,
                   "\x02"
                   "abcdefghDATA"),
            Log{"chunk 13"});
  f.pausedState = true;
  EXPECT_EQ(f.send(2,
                   "\x02"
                   "abcdefghDATA"),
            Log{"chunk 13"});  // ignored while paused
  EXPECT_EQ(f.send(0, "continuation"), Log{"chunk 13"});
  EXPECT_EQ(f.send(1, "\xff\xfe"), Log{"chunk 13"});  // not UTF-8

  f.send(8, "");
  EXPECT_TRUE(f.connection->isCancelled());
  // The two frames are the pong and the JSON answer from above.
  EXPECT_EQ(f.connection->sent.size(), 2u);  // no close frame in answer
}

}  // namespace
}  // namespace kestrova
