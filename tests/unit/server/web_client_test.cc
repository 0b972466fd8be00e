/*
 * Feeds a WebClient bytes the way a peer's reads would bring them and checks what reaches the
 * handler, what is written back and when the connection closes. Input goes through receive(),
 * finished requests and frames land in RecordingHandler, and writes land in the fake connection's
 * sent list. Timers and completions run on a manual queue, so limits can be tested to the
 * millisecond. Tests that need several connections replace the connection, and the handler where
 * its records matter, reset closes and call SetUp() again, which builds a new client from whatever
 * those members hold.
 */
#include "server/web_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/http_response.h"
#include "server/ws_frame.h"
#include "tests/support/fake_connection.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/ws_test_frames.h"

namespace kestrova {
namespace {

// Records what the connection hands up. A request for "/ws" is upgraded, the
// way the handshake route does it.
class RecordingHandler final : public WebClientHandler {
 public:
  void handleHTTP(const std::shared_ptr<WebClient>& client, std::string header,
                  Bytes body) override {
    requests.push_back({header, body});
    // Set before returning, because bytes that follow the headers in the same read must already be
    // taken as frames. The space after /ws makes the match exact: "/ws?k=1" would not be upgraded
    // here.
    if (header.rfind("GET /ws ", 0) == 0) client->upgraded = true;
  }
  void handleFrame(const std::shared_ptr<WebClient>&, std::uint8_t opcode, Bytes payload) override {
    frames.push_back({opcode, payload});
  }
  std::vector<std::pair<std::string, Bytes>> requests;
  std::vector<std::pair<std::uint8_t, Bytes>> frames;
};

class WebClientTest : public ::testing::Test {
 protected:
  // Sets the close callback before start(), so that no close can be missed, and runs the queue so
  // that the first read is armed. It does not reset closes; a test that calls it again has to do
  // that first.
  void SetUp() override {
    client = std::make_shared<WebClient>(connection, queue, clock, handler, false, false);
    client->setOnClose([this] { ++closes; });
    client->start();
    queue->runUntilIdle();
  }

  // Delivers bytes as one read and runs the queue.
  void receive(const Bytes& bytes) {
    // A closed client arms no further read, so delivering to one fails here. The assertion leaves
    // only this helper, and the calling test goes on.
    ASSERT_TRUE(connection->deliver(bytes)) << "no read armed";
    queue->runUntilIdle();
  }

  test::FakeClock clock;
  std::shared_ptr<test::ManualSequence> queue = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<test::FakeConnection> connection = std::make_shared<test::FakeConnection>();
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::shared_ptr<WebClient> client;
  int closes = 0;
};

TEST_F(WebClientTest, RequestSplitByteByByteIsHandledOnceWhenComplete) {
  const std::string text = "POST /pair HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd";
  EXPECT_EQ(connection->lastReceiveMaximum, 1'048'576u);
  for (char c : text) {
    // Checked before each byte, the last one included, so a request handed up before its body is
    // complete would be noticed.
    EXPECT_TRUE(handler->requests.empty());
    receive(std::string(1, c));
  }
  ASSERT_EQ(handler->requests.size(), 1u);
  // The header text keeps its closing blank line, and the body is passed separately.
  EXPECT_EQ(handler->requests[0].first, "POST /pair HTTP/1.1\r\nContent-Length: 4\r\n\r\n");
  EXPECT_EQ(handler->requests[0].second, "abcd");
  EXPECT_EQ(closes, 0);
}

TEST_F(WebClientTest, OversizedOrNegativeBodiesAndEndlessHeadersClose) {
  // Each case on a fresh connection.
  const std::string cases[] = {
      "POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
      "GET / HTTP/1.1\r\nX: " + std::string(70'000, 'a'),
      "GET /\xfe HTTP/1.1\r\n\r\n",
  };
  // The first body is one byte over 64 KiB. The long header has no blank line, so its size alone
  // has to end it, and the byte 0xfe cannot occur in valid UTF-8.
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    TearDown();
    closes = 0;
    // The new connection and handler must be in place before SetUp(), which passes both to the
    // client it creates.
    connection = std::make_shared<test::FakeConnection>();
    handler = std::make_shared<RecordingHandler>();
    SetUp();
    receive(text);
    EXPECT_TRUE(handler->requests.empty());
    EXPECT_TRUE(connection->isCancelled());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(connection->sent.empty());  // closed without an answer
  }
}

TEST_F(WebClientTest, FramesAfterUpgradeInTheSameReadAndTwoPerRead) {
  // The frame travels in the same read as the request that upgrades the connection, so what is
  // left after the headers must not be dropped or read as a second request.
  Bytes bytes = "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n" + test::maskedFrame(1, "first");
  receive(bytes);
  ASSERT_EQ(handler->requests.size(), 1u);
  ASSERT_EQ(handler->frames.size(), 1u);
  EXPECT_EQ(handler->frames[0], (std::pair<std::uint8_t, Bytes>{1, "first"}));

  // 65,536 is the smallest payload that no longer fits a 16-bit length, so this frame uses the
  // 64-bit form. The ping behind it shows that parsing continues at the right byte.
  std::string big(65536, 'z');
  receive(test::maskedFrame(2, big) + test::maskedFrame(9, "x"));
  ASSERT_EQ(handler->frames.size(), 3u);
  EXPECT_EQ(handler->frames[1].second, big);
  EXPECT_EQ(handler->frames[2], (std::pair<std::uint8_t, Bytes>{9, "x"}));

  // A frame split over reads waits for its last byte.
  Bytes frame = test::maskedFrame(1, std::string(126, 'q'));
  // The frame has 2 header bytes, 2 length bytes, 4 mask bytes and 126 of payload, 134 in all. The
  // reads bring 3, 130 and 1 of them, so the first cut falls inside the length field.
  receive(frame.substr(0, 3));
  receive(frame.substr(3, frame.size() - 4));
  EXPECT_EQ(handler->frames.size(), 3u);
  receive(frame.substr(frame.size() - 1));
  ASSERT_EQ(handler->frames.size(), 4u);
  EXPECT_EQ(handler->frames[3].second, std::string(126, 'q'));
  EXPECT_EQ(closes, 0);
}

// Browsers may send a large message in fragments, with control frames
// between them: the handler sees the whole message once.
TEST_F(WebClientTest, FragmentedMessagesArriveWhole) {
  receive("GET /ws HTTP/1.1\r\n\r\n");
  // The false argument marks a frame as not the last of its message. The string is split after
  // \x02 because a hex escape takes in all the hex digits that follow, and a to f are such digits.
  receive(test::maskedFrame(2, "\x02" "abcdefgh" "first ", false) + test::maskedFrame(9, "p"));
  receive(test::maskedFrame(0, "second ", false));
  receive(test::maskedFrame(0, "last"));
  receive(test::maskedFrame(1, "after"));
  // The ping comes first, since a control frame is handed up at once while the message around it
  // is still being collected. The joined message keeps opcode 2 from its first fragment, and the
  // text after it shows that collecting has ended.
  ASSERT_EQ(handler->frames.size(), 3u);
  EXPECT_EQ(handler->frames[0], (std::pair<std::uint8_t, Bytes>{9, "p"}));
  EXPECT_EQ(handler->frames[1],
            (std::pair<std::uint8_t, Bytes>{2, "\x02" "abcdefgh" "first second last"}));
  EXPECT_EQ(handler->frames[2], (std::pair<std::uint8_t, Bytes>{1, "after"}));
  EXPECT_EQ(closes, 0);
}

TEST_F(WebClientTest, BrokenFragmentsClose) {
  struct Case {
    const char* what;
    Bytes frames;
  };
  // Two halves make 2,000,000 bytes, so the limit has to count the joined message and not only
  // each fragment.
  const std::string half(1'000'000, 'h');
  const std::vector<Case> cases = {
      {"a continuation without a start", test::maskedFrame(0, "x")},
      {"a new message inside another", test::maskedFrame(1, "a", false) + test::maskedFrame(1, "b")},
      {"fragments past the frame limit", test::maskedFrame(2, half, false) +
                                             test::maskedFrame(0, half, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connection = std::make_shared<test::FakeConnection>();
    handler = std::make_shared<RecordingHandler>();
    closes = 0;
    SetUp();
    // The connection must be upgraded first, or the frames would be read as an HTTP header.
    receive("GET /ws HTTP/1.1\r\n\r\n");
    receive(c.frames);
    // The start of a broken message is not handed up either.
    EXPECT_TRUE(handler->frames.empty());
    EXPECT_EQ(closes, 1);
  }
}

TEST_F(WebClientTest, HugeFrameAnnouncementCloses) {
  receive("GET /ws HTTP/1.1\r\n\r\n");
  Bytes announce = "\x82\xff\x00\x00\x00\x00\x00\x1e\x84\x80";  // 2,000,000
  announce = Bytes(announce.data(), 10);
  receive(announce);
  EXPECT_TRUE(handler->frames.empty());
  EXPECT_TRUE(connection->isCancelled());
  EXPECT_EQ(closes, 1);
}

TEST_F(WebClientTest, EndOfStreamCloses) {
  // The second argument marks the end of the stream, which closes the client even though no bytes
  // came with it.
  ASSERT_TRUE(connection->deliver("", true));
  queue->runUntilIdle();
  EXPECT_TRUE(connection->isCancelled());
  EXPECT_EQ(closes, 1);
}

// The failed write closes the client by itself, so the two calls to close() find it closed already
// and must neither run the callback nor cancel the connection again.
TEST_F(WebClientTest, FailedWriteClosesAndOnCloseRunsOnce) {
  connection->failSends = true;
  bool done = false;
  client->sendText("hello");
  client->sendRaw("x", [&] { done = true; });
  queue->runUntilIdle();
  EXPECT_TRUE(done);  // released even though the write failed
  EXPECT_TRUE(connection->isCancelled());
  client->close();
  client->close();
  queue->runUntilIdle();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(connection->cancelCount, 1);
}

TEST_F(WebClientTest, SendPathBuildsFramesAndAnswers) {
  client->sendText("hi");
  client->sendBinary(std::string(200, 'b'));
  // The queue has not run yet: both frames reach the connection within the send calls themselves.
  ASSERT_EQ(connection->sent.size(), 2u);
  EXPECT_EQ(connection->sent[0], "\x81\x02hi");
  // 200 is above 125, the largest length that fits the second byte, so that byte is 0x7e (126) and
  // the length follows in two bytes as 0x00c8.
  EXPECT_EQ(connection->sent[1].substr(0, 4), Bytes("\x82\x7e\x00\xc8", 4));

  // Extra headers are placed directly before the blank line, so each must bring its own line
  // break.
  EXPECT_EQ(HttpResponse::ok("ok", "text/plain", "Set-Cookie: a=b\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
            "Connection: close\r\nCache-Control: no-store\r\nSet-Cookie: a=b\r\n\r\nok");

  client->reply("401 Unauthorized", R"({"error":"key"})");
  EXPECT_EQ(connection->sent.back(),
            "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 15\r\n"
            "Connection: close\r\nCache-Control: no-store\r\n\r\n{\"error\":\"key\"}");
  // The close waits for the write to complete; closing at once could cut off the answer.
  EXPECT_FALSE(connection->isCancelled());
  queue->runUntilIdle();  // the write completes, then the connection closes
  EXPECT_TRUE(connection->isCancelled());
  EXPECT_EQ(closes, 1);
}

// Clipboard texts repeated by a sender while this viewer reads slowly: one
// is written, only the newest of the others waits, and it goes next.
TEST_F(WebClientTest, LatestTextsReplaceTheOnesStillWaiting) {
  // Held writes are recorded in sent, but their completion is withheld, which is how the fake
  // stands in for a slow reader.
  connection->holdSends = true;
  client->sendLatest("clip", "one");
  for (int i = 0; i < 100; ++i) client->sendLatest("clip", std::string(1000, 'x'));
  client->sendLatest("clip", "last");
  client->sendText("other");
  // Only the first clip text was written, while the other 101 replaced one another in the single
  // waiting place. An ordinary text does not queue behind them.
  ASSERT_EQ(connection->sent.size(), 2u);
  EXPECT_EQ(connection->sent[0], "\x81\x03one");
  EXPECT_EQ(connection->sent[1], "\x81\x05other");
  // Completing the first write is what sends the waiting text. That write is held in turn, so it
  // needs the second release below before "again" can go out at once.
  connection->releaseSends();
  queue->runUntilIdle();
  ASSERT_EQ(connection->sent.size(), 3u);
  EXPECT_EQ(connection->sent[2], "\x81\x04last");
  connection->releaseSends();
  queue->runUntilIdle();
  client->sendLatest("clip", "again");  // nothing waits: written at once
  ASSERT_EQ(connection->sent.size(), 4u);
  EXPECT_EQ(connection->sent[3], "\x81\x05" "again");
}

// A connection that never completes a request is closed at the limit; one
// whose request came stays for its answer (a long wait for the owner).
TEST_F(WebClientTest, RequestMustArriveWithinTheTimeLimit) {
  // One header line without the blank line, so the request stays incomplete.
  receive("GET / HTTP/1.1\r\n");
  queue->advance(WebClient::kRequestTime - std::chrono::milliseconds(1));
  EXPECT_EQ(closes, 0);
  queue->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(connection->isCancelled());

  TearDown();
  closes = 0;
  connection = std::make_shared<test::FakeConnection>();
  SetUp();
  receive("GET /pair/wait?id=1 HTTP/1.1\r\n\r\n");
  // A complete request ends the time limit even though no answer was sent and the connection was
  // not upgraded.
  queue->advance(WebClient::kRequestTime * 3);
  EXPECT_EQ(closes, 0);
}

TEST_F(WebClientTest, ViewerThatAnswersNoPingIsClosed) {
  receive("GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n");
  auto pings = [&] {
    // A ping without payload is the two bytes 0x89 and 0x00. The explicit length is needed because
    // a plain string literal would end at the zero byte.
    return std::count(connection->sent.begin(), connection->sent.end(), Bytes("\x89\x00", 2));
  };
  // Pongs keep it open for as long as they come.
  for (int i = 0; i < 8; ++i) {
    queue->advance(WebClient::kPingEvery);
    receive(test::maskedFrame(10, ""));
  }
  EXPECT_EQ(pings(), 8);
  EXPECT_EQ(closes, 0);
  // Then silence: closed once no pong came for the limit.
  queue->advance(WebClient::kPongWithin - std::chrono::seconds(1));
  // The last pong came at the end of the loop, so the silence is still one second short of the
  // limit; another ping interval takes it past.
  EXPECT_EQ(closes, 0);
  queue->advance(WebClient::kPingEvery);
  EXPECT_EQ(closes, 1);
}

TEST_F(WebClientTest, PeerThatReadsNothingIsClosedAtTheUnsentLimit) {
  connection->holdSends = true;
  const Bytes pong(1 << 20, 'p');
  int done = 0;
  // Seven payloads of 1 MiB, held by the fake, stay below the limit. Their frame headers count
  // too, so the unsent total is a little over 7 MiB, and the eighth frame crosses the limit.
  for (int i = 0; i < 7; ++i) client->sendFrame(10, pong, [&] { ++done; });
  queue->runUntilIdle();
  EXPECT_EQ(closes, 0);
  EXPECT_GT(client->unsentBytes(), 7u << 20);
  client->sendFrame(10, pong, [&] { ++done; });
  queue->runUntilIdle();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(connection->sent.size(), 7u);  // the eighth was never handed over
  EXPECT_EQ(done, 1);                      // and its waiter still ran
}

// Whatever others send while a viewer is being opened follows its opening.
TEST_F(WebClientTest, OpeningGoesOutBeforeEverythingSentMeanwhile) {
  client->sendRaw("HTTP/1.1 101 Switching Protocols\r\n\r\n");
  // The handshake answer has to go out before this call, because everything sent from here on
  // waits for the opening.
  client->holdForOpening();
  client->sendText(R"({"t":"devices"})");
  int done = 0;
  client->sendBinary("picture");
  client->sendFrame(2, "video", [&] { ++done; });
  EXPECT_EQ(connection->sent.size(), 1u);
  // Writes the opening texts first, then what was held in the order it was sent, and ends the
  // hold, so the later text is written directly behind them.
  client->sendOpening({R"({"t":"hello"})", R"({"t":"inset"})"});
  client->sendText(R"({"t":"later"})");
  std::vector<Bytes> expected = {"HTTP/1.1 101 Switching Protocols\r\n\r\n",
                                 serializeFrame(1, R"({"t":"hello"})"),
                                 serializeFrame(1, R"({"t":"inset"})"),
                                 serializeFrame(1, R"({"t":"devices"})"),
                                 serializeFrame(2, "picture"),
                                 serializeFrame(2, "video"),
                                 serializeFrame(1, R"({"t":"later"})")};
  EXPECT_EQ(connection->sent, expected);
  queue->runUntilIdle();
  // The callback of a held frame is kept with it and runs once, after the frame has been written.
  EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace kestrova
