/*
 * Drives the hub between fake computer and phone links and compares what comes out on either side.
 * Opening a phone sends the computer an Open frame with the address and a Data frame with the
 * request head; after that, frames from the computer become bytes for the phone, and reads from
 * the phone become Data frames. The fakes keep what they are given, and the tests set their
 * backlog by hand to stand for a slow network.
 */
#include "relay/hub.h"

#include <gtest/gtest.h>

#include "reach/relay_frame.h"
#include "relay/answers.h"
#include "tests/relay/fake_links.h"

namespace kestrova::relay {
namespace {

using test::FakeComputer;
using test::FakePhone;

const std::string kHead = "GET /health HTTP/1.1\r\nHost: r\r\n\r\n";

Bytes frame(RelayFrameType type, std::uint32_t stream, std::string_view payload = {}) {
  return buildRelayFrame(type, stream, payload);
}

// The computer is attached as "home" before each test, on a new hub, so the first phone opened
// gets stream 1, the second stream 2, and the expected frames rely on that order.
struct HubTest : ::testing::Test {
  Hub hub;
  FakeComputer computer;
  void SetUp() override { hub.attach("home", &computer); }
  // The body is how many bytes the phone may still send after the head; at the default 0 any
  // further read cuts it. A failed ASSERT here leaves only this helper, and the test goes on.
  void open(FakePhone& phone, std::uint64_t body = 0, bool upgrade = false) {
    ASSERT_EQ(hub.open("home", &phone, "192.0.2.1", kHead, body, upgrade), Hub::Open::Opened);
  }
};

TEST_F(HubTest, OpensWithAddressAndHeadThenPipesTheAnswer) {
  FakePhone phone;
  open(phone);
  EXPECT_TRUE(phone.reading);
  ASSERT_EQ(computer.messages.size(), 2u);
  EXPECT_EQ(computer.messages[0], frame(RelayFrameType::Open, 1, "192.0.2.1"));
  EXPECT_EQ(computer.messages[1], frame(RelayFrameType::Data, 1, kHead));

  hub.fromComputer(&computer, frame(RelayFrameType::Data, 1, "HTTP/1.1 200 OK\r\n"));
  hub.fromComputer(&computer, frame(RelayFrameType::Data, 1, "\r\nok"));
  hub.fromComputer(&computer, frame(RelayFrameType::Close, 1));
  EXPECT_EQ(phone.written, "HTTP/1.1 200 OK\r\n\r\nok");
  EXPECT_TRUE(phone.finished);
  hub.phoneGone(&phone);  // the phone's close after the hub let go: nothing more
  EXPECT_EQ(computer.messages.size(), 2u);
}

TEST_F(HubTest, StreamNumbersNeverRepeatOnAConnection) {
  std::vector<std::uint32_t> seen;
  for (int i = 0; i < 3; ++i) {
    FakePhone phone;
    open(phone);
    // The last message is the Data frame with the head, so it carries the number just given out.
    // phoneGone must follow before the phone leaves scope, because the hub was given its address.
    seen.push_back(parseRelayFrame(computer.messages.back())->stream);
    hub.phoneGone(&phone);
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(computer.messages.back(), frame(RelayFrameType::Close, 3));

  FakeComputer replacement;
  EXPECT_TRUE(hub.attach("home", &replacement));
  FakePhone phone;
  ASSERT_EQ(hub.open("home", &phone, "a", kHead, 0, false), Hub::Open::Opened);
  // Numbers belong to a connection: the old one had reached 3, and its replacement starts again at
  // 1.
  EXPECT_EQ(parseRelayFrame(replacement.messages[0])->stream, 1u);
}

TEST_F(HubTest, ComputerEndingOrReplacedAnswers502OnlyWhereNothingWasSent) {
  FakePhone silent, answered;
  open(silent);
  open(answered);
  // Stream 2 is the phone named answered. Once part of an answer has gone out, a 502 would land in
  // the middle of it, so that phone is only finished.
  hub.fromComputer(&computer, frame(RelayFrameType::Data, 2, "HTTP/1.1 200"));
  FakeComputer newer;
  EXPECT_TRUE(hub.attach("home", &newer));
  EXPECT_TRUE(computer.closed);
  EXPECT_EQ(silent.written, answer(Answer::NoAnswer));
  EXPECT_TRUE(silent.finished);
  EXPECT_EQ(answered.written, "HTTP/1.1 200");
  EXPECT_TRUE(answered.finished);

  FakePhone third;
  ASSERT_EQ(hub.open("home", &third, "a", kHead, 0, false), Hub::Open::Opened);
  hub.fromComputer(&newer, frame(RelayFrameType::Close, 1));
  EXPECT_EQ(third.written, answer(Answer::NoAnswer));
  hub.detach(&newer);
  EXPECT_FALSE(hub.connected("home"));
  FakePhone late;
  EXPECT_EQ(hub.open("home", &late, "a", kHead, 0, false), Hub::Open::NotConnected);
}

TEST_F(HubTest, IgnoresFramesItCannotPlace) {
  FakePhone phone;
  open(phone);
  // The raw messages give their length because they contain zero bytes, where a plain C string
  // would end.
  const Bytes ignored[] = {
      frame(RelayFrameType::Data, 2, "x"),  // never opened
      frame(RelayFrameType::Open, 1, "x"),  // only the relay opens
      Bytes("\x09\x00\x00\x00\x01x", 6),    // unknown type
      Bytes("\x02\x00\x00\x01", 4),         // too short
  };
  for (const Bytes& m : ignored) hub.fromComputer(&computer, m);
  EXPECT_EQ(phone.written, "");
  EXPECT_FALSE(phone.finished || phone.wasCut);
}

TEST_F(HubTest, OneRequestPerConnectionUnlessUpgraded) {
  // Here body is the number of bytes allowed after the head, reads is what the phone sends, and
  // piped is what must reach the computer. With body 3 and the read "abcd", "abc" is passed on,
  // then the phone is cut and a Close is sent. An upgrade lifts the limit only after a 101 answer:
  // a 200, or a read before any answer, still cuts.
  struct Case {
    std::uint64_t body;
    bool upgrade;
    std::string answer;
    std::vector<std::string> reads;
    std::vector<std::string> piped;
    bool cut;
  };
  const Case cases[] = {
      {5, false, "", {"ab", "cde"}, {"ab", "cde"}, false},
      {3, false, "", {"abcd"}, {"abc"}, true},
      {0, false, "", {"x"}, {}, true},
      {0, true, "HTTP/1.1 101 Switching", {"frame1", "frame2"}, {"frame1", "frame2"}, false},
      {0, true, "HTTP/1.1 200 OK", {"x"}, {}, true},
      {0, true, "", {"early"}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reads[0]);
    FakeComputer link;
    Hub h;
    h.attach("home", &link);
    FakePhone phone;
    ASSERT_EQ(h.open("home", &phone, "a", kHead, c.body, c.upgrade), Hub::Open::Opened);
    // The answer goes in before the reads, since it decides whether they may pass. Cutting at 4
    // gives "HTTP" and "/1.1 101 Switching", so the status is known only from both frames
    // together.
    if (!c.answer.empty()) {
      // The answer's first bytes may arrive split.
      h.fromComputer(&link, frame(RelayFrameType::Data, 1, c.answer.substr(0, 4)));
      h.fromComputer(&link, frame(RelayFrameType::Data, 1, c.answer.substr(4)));
    }
    for (const std::string& r : c.reads) h.fromPhone(&phone, r);
    std::vector<Bytes> expected = {frame(RelayFrameType::Open, 1, "a"), frame(RelayFrameType::Data, 1, kHead)};
    for (const std::string& p : c.piped) expected.push_back(frame(RelayFrameType::Data, 1, p));
    if (c.cut) expected.push_back(frame(RelayFrameType::Close, 1));
    EXPECT_EQ(link.messages, expected);
    EXPECT_EQ(phone.wasCut, c.cut);
  }
}

TEST_F(HubTest, FlowPausesPhonesAndCutsASlowOne) {
  FakePhone a, b;
  open(a, 100);
  computer.backlog = Hub::kPauseAbove + 1;
  hub.fromPhone(&a, "x");
  EXPECT_FALSE(a.reading);
  open(b);
  EXPECT_FALSE(b.reading);  // a new stream starts paused too
  // Resuming needs a backlog strictly below kResumeBelow; at exactly that value the phones stay
  // paused. The gap up to kPauseAbove keeps reading from switching on and off with every small
  // change.
  computer.backlog = Hub::kResumeBelow;
  hub.computerDrained(&computer);
  EXPECT_FALSE(a.reading);
  computer.backlog = Hub::kResumeBelow - 1;
  hub.computerDrained(&computer);
  EXPECT_TRUE(a.reading && b.reading);

  // Reads go out one frame each, at most kChunk bytes.
  FakePhone big;
  // This is stream 3. Its body allowance is larger than the read, so the byte limit plays no part
  // in the count.
  open(big, 3 * Hub::kChunk);
  std::size_t before = computer.messages.size();
  hub.fromPhone(&big, std::string(Hub::kChunk, 'z'));
  EXPECT_EQ(computer.messages.size(), before + 1);

  // Stream 2 is b. Its own backlog is over the limit when more data arrives, so it is cut and the
  // computer is told with a Close.
  b.backlog = Hub::kPhoneBacklog + 1;
  hub.fromComputer(&computer, frame(RelayFrameType::Data, 2, "more"));
  EXPECT_TRUE(b.wasCut);
  EXPECT_EQ(computer.messages.back(), frame(RelayFrameType::Close, 2));
}

TEST_F(HubTest, LimitsOpenStreamsPerComputer) {
  // Sized once with one phone to spare, so the addresses given to the hub stay valid. The refused
  // phone can be opened again after another has gone.
  std::vector<FakePhone> phones(Hub::kMaxStreams + 1);
  for (std::size_t i = 0; i < Hub::kMaxStreams; ++i) open(phones[i]);
  EXPECT_EQ(hub.open("home", &phones.back(), "a", kHead, 0, false), Hub::Open::TooManyStreams);
  hub.phoneGone(&phones[0]);
  EXPECT_EQ(hub.open("home", &phones.back(), "a", kHead, 0, false), Hub::Open::Opened);
}

}  // namespace
}  // namespace kestrova::relay
