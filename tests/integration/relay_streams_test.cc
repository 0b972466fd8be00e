// Bulk bytes through the whole way: phones at a real kestrova-relay, the
// program's relay client, and an echo on the loopback side in place of the
// routes. Two streams at once arrive whole and in order; a phone that never
// reads is cut without stalling the other; a head that dawdles is cut.
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <random>
#include <thread>

#include "base/io_runtime.h"
#include "platform/linux/transport_asio.h"
#include "tests/support/echo_listener.h"
#include "tests/support/eventually.h"
#include "tests/support/relay_client.h"
#include "tests/support/relay_process.h"
#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using test::eventually;

// Runs `io` until `done` holds or `within` has passed; whether it holds.
template <typename Done>
bool runUntil(asio::io_context& io, Done done, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  io.restart();
  while (!done()) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= 0ms) return false;
    io.run_one_for(left);
  }
  return true;
}

// Bytes no other stream has, so a mixed-up stream cannot pass.
Bytes pattern(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

// A phone at the relay asking for a WebSocket, so that the relay pipes both
// ways once the computer answered 101. A small receive buffer makes a phone
// that does not read fill up soon.
struct Phone {
  Phone(asio::io_context& io, std::uint16_t relayPort, const std::string& target, int receiveBuffer = 0)
      : socket(io) {
    socket.open(tcp::v4());
    if (receiveBuffer) socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    socket.connect({asio::ip::make_address("127.0.0.1"), relayPort});
    request = "GET " + target +
              " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  }

  // Sends the request and reads the answer's head.
  void upgrade(asio::io_context& io) {
    asio::async_write(socket, asio::buffer(request), [](boost::system::error_code, std::size_t) {});
    bool done = false;
    asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n",
                           [&](boost::system::error_code, std::size_t) { done = true; });
    runUntil(io, [&] { return done; }, 10s);
  }

  // Sends `out` and reads as many bytes back, both at once.
  void exchange(const Bytes& out, Bytes& in) {
    in.assign(out.size(), '\0');
    asio::async_write(socket, asio::buffer(out), [this](boost::system::error_code ec, std::size_t) {
      wrote = !ec;
      ++finished;
    });
    asio::async_read(socket, asio::buffer(in), [this](boost::system::error_code ec, std::size_t) {
      read = !ec;
      ++finished;
    });
  }

  tcp::socket socket;
  std::string request;
  std::string head;
  int finished = 0;
  bool wrote = false;
  bool read = false;
};

constexpr const char* kSwitching = "HTTP/1.1 101 Switching Protocols\r\n";

class RelayStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    relay = std::make_unique<test::RelayProcess>(folder.path(),
                                                 std::vector<std::string>{"--plain", "--head-timeout", "1"});
    ASSERT_NE(relay->port, 0);
    ASSERT_NE(echo.port(), 0);
    client = std::make_unique<test::RelayClient>(
        io, transport, test::homeAt("127.0.0.1:" + std::to_string(relay->port), test::RelayProcess::kKey),
        echo.port());
    ASSERT_TRUE(eventually([&] { return client->connected(); })) << relay->log();
  }
  void TearDown() override { client.reset(); }

  test::TempFolder folder;
  std::unique_ptr<test::RelayProcess> relay;
  IoRuntime io{2};
  AsioTransport transport{io.context()};
  test::EchoListener echo{transport, io};
  std::unique_ptr<test::RelayClient> client;
  asio::io_context phones;
};

TEST_F(RelayStreams, TwoStreamsCarryEightMebibytesEachWayWholeAndInOrder) {
  constexpr std::size_t kSize = 8u << 20;
  Phone a(phones, relay->port, "/m/home/a"), b(phones, relay->port, "/m/home/b");
  a.upgrade(phones);
  b.upgrade(phones);
  ASSERT_EQ(a.head.rfind(kSwitching, 0), 0u) << a.head;
  ASSERT_EQ(b.head.rfind(kSwitching, 0), 0u) << b.head;
  ASSERT_EQ(a.head.find("\r\n\r\n") + 4, a.head.size());  // nothing before the echo

  const Bytes outA = pattern(kSize, 1), outB = pattern(kSize, 2);
  Bytes inA, inB;
  a.exchange(outA, inA);
  b.exchange(outB, inB);
  ASSERT_TRUE(runUntil(phones, [&] { return a.finished == 2 && b.finished == 2; }, 90s));
  EXPECT_TRUE(a.wrote && a.read && b.wrote && b.read);
  // Compared whole, not printed: a failure says where the streams part.
  auto firstDifference = [](const Bytes& x, const Bytes& y) {
    return std::mismatch(x.begin(), x.end(), y.begin()).first - x.begin();
  };
  EXPECT_EQ(firstDifference(outA, inA), std::ptrdiff_t(kSize));
  EXPECT_EQ(firstDifference(outB, inB), std::ptrdiff_t(kSize));
  // The two streams took turns on the way, not one after the other.
  EXPECT_GE(echo.turns(), 2);

  // Phones that leave take their loopback connections with them.
  a.socket.close();
  b.socket.close();
  EXPECT_TRUE(eventually([&] { return echo.ended() == 2; }));
  EXPECT_TRUE(eventually([&] { return client->streams() == 0; }));
}

TEST_F(RelayStreams, APhoneThatNeverReadsIsCutWhileTheOtherKeepsStreaming) {
  constexpr std::size_t kFlood = 20'000'000;
  Phone stuck(phones, relay->port, "/m/home/flood/" + std::to_string(kFlood), 16384);
  Phone other(phones, relay->port, "/m/home/echo");
  stuck.upgrade(phones);
  other.upgrade(phones);
  ASSERT_EQ(stuck.head.rfind(kSwitching, 0), 0u) << stuck.head;
  ASSERT_EQ(other.head.rfind(kSwitching, 0), 0u) << other.head;

  // While the computer floods the phone that never reads, the other's bytes
  // still come back.
  const Bytes out = pattern(2u << 20, 3);
  Bytes in;
  other.exchange(out, in);
  ASSERT_TRUE(runUntil(phones, [&] { return other.finished == 2; }, 60s));
  EXPECT_TRUE(other.read);
  EXPECT_TRUE(in == out);

  // The relay cuts the phone that let more than 8 MiB pile up: its stream
  // ends at the computer too, and what the phone got is short of the flood
  // by at least what the relay was holding.
  ASSERT_TRUE(eventually([&] { return echo.ended() == 1; }, 60s));
  std::size_t got = stuck.head.size() - stuck.head.find("\r\n\r\n") - 4;
  boost::system::error_code ec;
  std::string rest;
  bool ended = false;
  asio::async_read(stuck.socket, asio::dynamic_buffer(rest), [&](boost::system::error_code e, std::size_t) {
    ec = e;
    ended = true;
  });
  ASSERT_TRUE(runUntil(phones, [&] { return ended; }, 20s));
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  got += rest.size();
  EXPECT_LE(got, kFlood - (8u << 20));

  // And the other phone streams on.
  const Bytes after = pattern(1u << 20, 4);
  other.finished = 0;
  other.exchange(after, in);
  ASSERT_TRUE(runUntil(phones, [&] { return other.finished == 2; }, 60s));
  EXPECT_TRUE(in == after);
  EXPECT_EQ(echo.ended(), 1);
}

// The head is timed as a whole: bytes that come faster than the time-out
// do not keep a head that never ends alive.
TEST_F(RelayStreams, AHeadStillUnfinishedAtTheHeadTimeoutIsCut) {
  tcp::socket phone(phones);
  phone.connect({asio::ip::make_address("127.0.0.1"), relay->port});
  const std::string head = "GET /m/home/slow HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: patient\r\n\r\n";
  auto start = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  bool closed = false;
  std::string answer;
  while (sent < head.size() && !closed) {
    boost::system::error_code ec;
    asio::write(phone, asio::buffer(head.data() + sent, 1), ec);
    if (ec) break;
    ++sent;
    pollfd wait{phone.native_handle(), POLLIN, 0};
    if (::poll(&wait, 1, 200) > 0) {
      char buffer[256];
      std::size_t n = phone.read_some(asio::buffer(buffer), ec);
      answer.append(buffer, n);
      closed = ec.failed();
    }
  }
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(closed) << "sent " << sent << " of " << head.size();
  EXPECT_LT(sent, head.size());
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(answer, "");
  // The computer never heard of it.
  EXPECT_EQ(echo.accepted(), 0);
}

}  // namespace
}  // namespace kestrova
