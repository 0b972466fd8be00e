/*
 * Checks which peer addresses are let in and how the others are turned away. The first test is a
 * table over allowsPeer; the other two drive refuse through a fake connection and a manual queue,
 * which moves only when the test runs or advances it. A refusal sends its answer first and cancels
 * the connection later, once the request head is complete, the peer ends, two seconds pass or too
 * much has arrived.
 */
#include "server/phone_gate.h"

#include <gtest/gtest.h>

#include "tests/support/fake_connection.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/recording_log.h"

namespace kestrova {
namespace {

TEST(PhoneGate, AdmitsOnlyLoopbackPrivateLinkLocalAndTailscalePeers) {
  struct Case {
    const char* address;
    bool admitted;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"10.0.0.5", true},
      {"192.168.1.20", true},
      {"192.169.1.20", false},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.15.0.1", false},
      {"172.32.0.1", false},
      {"100.64.0.0", true},
      {"100.127.255.255", true},
      {"100.63.0.1", false},
      {"100.128.0.1", false},
      {"8.8.8.8", false},
      {"198.51.100.2", false},
      {"::1", true},
      {"::2", false},
      {"::", false},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"fd00::1", true},
      {"fc00::1", true},
      {"fe00::1", false},
      {"2001:db8::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:192.168.1.2", false},
      {"phone.local", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PhoneGate::allowsPeer(Endpoint::parse(c.address, 5555)), c.admitted) << c.address;
  }
}

TEST(PhoneGate, RefusalIsTheExact403ThenTheRequestIsReadBeforeTheClose) {
  auto log = std::make_shared<test::RecordingLog>();
  setLogSink(log);
  test::FakeClock clock;
  auto queue = std::make_shared<test::ManualSequence>(clock);
  auto connection = std::make_shared<test::FakeConnection>(Endpoint::parse("203.0.113.7", 40123));

  PhoneGate::refuse(connection, queue);
  queue->runUntilIdle();

  const std::string body = "Kestrova does not open from this network.";
  ASSERT_EQ(body.size(), 41u);
  EXPECT_EQ(connection->allSent(),
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 41\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" +
                body);
  EXPECT_EQ(connection->sent.size(), 1u);  // one write
  EXPECT_EQ(log->lines(), std::vector<std::string>{"Kestrova refused 203.0.113.7:40123"});
  setLogSink(nullptr);

  // Still open: closing now, with the request unread, would reset the peer.
  EXPECT_FALSE(connection->isCancelled());
  // This half has no blank line yet, so the connection must stay open; the second delivery brings
  // the one that ends the head.
  ASSERT_TRUE(connection->deliver("GET / HTTP/1.1\r\nHo"));
  queue->runUntilIdle();
  EXPECT_FALSE(connection->isCancelled());
  ASSERT_TRUE(connection->deliver("st: x\r\n\r\n"));
  queue->runUntilIdle();
  EXPECT_TRUE(connection->isCancelled());
}

TEST(PhoneGate, RefusedConnectionClosesWhenThePeerEndsOrStaysSilentOrFloods) {
  enum class Peer { Closes, Silent, Floods };
  for (Peer peer : {Peer::Closes, Peer::Silent, Peer::Floods}) {
    setLogSink(std::make_shared<test::RecordingLog>());
    test::FakeClock clock;
    auto queue = std::make_shared<test::ManualSequence>(clock);
    auto connection = std::make_shared<test::FakeConnection>(Endpoint::parse("8.8.8.8", 1));
    PhoneGate::refuse(connection, queue);
    queue->runUntilIdle();
    switch (peer) {
      case Peer::Closes:
        connection->deliver("GET", true);
        break;
      case Peer::Silent:
        // 1999 ms and then 1 ms pin the silent wait to exactly two seconds, neither shorter nor
        // longer.
        queue->advance(std::chrono::milliseconds(1999));
        EXPECT_FALSE(connection->isCancelled());
        queue->advance(std::chrono::milliseconds(1));
        break;
      case Peer::Floods:
        // Up to 16 KiB arrives without a blank line, and the loop stops at the cancel, so the
        // limit only has to lie within that amount.
        for (int i = 0; i < 16 && !connection->isCancelled(); ++i) {
          connection->deliver(std::string(1024, 'a'));
          queue->runUntilIdle();
        }
        break;
    }
    queue->runUntilIdle();
    EXPECT_TRUE(connection->isCancelled()) << static_cast<int>(peer);
    setLogSink(nullptr);
  }
}

}  // namespace
}  // namespace kestrova
