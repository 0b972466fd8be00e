// Attacks a peer on the home network can make, over real sockets against the
// program's own wiring. Loopback addresses 127.0.0.2, 127.0.0.3… stand for
// separate peers. Each test asserts a bound (bytes of memory, connections,
// log lines), never a timing.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "access/pairing.h"
#include "app/phone_stack.h"
#include "base/io_runtime.h"
#include "base/log.h"
#include "platform/linux/transport_asio.h"
#include "server/hub.h"
#include "server/phone_server.h"
#include "server/ws_frame.h"
#include "tests/support/loopback_phones.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/recording_log.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ws_test_client.h"
#include "tests/support/ws_test_frames.h"

#ifdef __SANITIZE_THREAD__
// The sanitizer runtime's count of heap bytes in use (GCC ships no header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// This process's resident memory, in bytes. Under the thread sanitizer every
// byte the program touches has shadow bytes beside it that count in RSS
// several times over, so there it is the heap in use instead.
std::size_t residentBytes() {
#ifdef __SANITIZE_THREAD__
  return __sanitizer_get_current_allocated_bytes();
#else
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
#endif
}

// Polls `done` until it holds or 20 s pass: the program works on its own
// threads, and these tests wait for what it did, not for a timer of its own.
template <typename Condition>
bool eventually(Condition done) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class HostilePeers : public ::testing::Test {
 protected:
  HostilePeers() {
    setLogSink(log);
    PhoneStack::Environment env = test::loopbackPhones(folder.path(), io, transport, prefs);
    std::shared_ptr<Sequence> main = env.main;
    stack = std::make_unique<PhoneStack>(std::move(env));
    test::runOn(*main, [&] {
      stack->load();
      // As the app does: every change of the viewers sends owners the devices.
      std::weak_ptr<Hub> hub = stack->hub();
      stack->hub()->onClientsChanged = [hub](std::size_t) {
        if (auto h = hub.lock()) h->broadcastDevices();
      };
      EXPECT_FALSE(stack->listen({"127.0.0.1"}, 0));
    });
    port = stack->server().listeners()[0]->port();
    ownerKey = stack->pairing()->ownerToken();
  }
  ~HostilePeers() override {
    stack->stop();
    io.stop();
    setLogSink(nullptr);
  }

  std::size_t openFrom(const char* address) const {
    return stack->server().limits().open(Endpoint::parse(address, 0));
  }

  std::shared_ptr<test::RecordingLog> log = std::make_shared<test::RecordingLog>();
  test::TempFolder folder;
  IoRuntime io{2};
  AsioTransport transport{io.context()};
  test::MemoryPreferences prefs;
  std::unique_ptr<PhoneStack> stack;
  std::uint16_t port = 0;
  std::string ownerKey;
};

// Idle connections that never send a request: one address gets 64, each
// costs little, and the owner at another address is still answered.
TEST_F(HostilePeers, IdleConnectionsAreFewPerAddressAndCheap) {
  std::vector<std::unique_ptr<test::WsTestClient>> idle;
  for (int i = 0; i < 8; ++i)
    idle.push_back(std::make_unique<test::WsTestClient>(port, 10, "127.0.0.2"));
  ASSERT_TRUE(eventually([&] { return openFrom("127.0.0.2") == 8; }));
  const std::size_t before = residentBytes();
  for (int i = 8; i < 200; ++i) {
    idle.push_back(std::make_unique<test::WsTestClient>(port, 10, "127.0.0.2"));
  }
  // The server closes what passes the limit at once.
  std::size_t closed = 0;
  ASSERT_TRUE(eventually([&] {
    closed = 0;
    for (auto& c : idle) {
      char byte;
      ssize_t n = ::recv(c->socket().native_handle(), &byte, 1, MSG_DONTWAIT);
      closed += n == 0 ? 1 : 0;
    }
    return closed == 200 - PeerLimits::kPerPeer;
  })) << closed
      << " closed";
  EXPECT_EQ(openFrom("127.0.0.2"), PeerLimits::kPerPeer);
  const std::size_t grown = residentBytes() - std::min(before, residentBytes());
  EXPECT_LT(grown, (PeerLimits::kPerPeer - 8) * 64 * 1024) << grown << " bytes";

  test::WsTestClient owner(port, 10, "127.0.0.3");
  std::string answer = owner.request("GET /health?k=" + ownerKey + " HTTP/1.1\r\n");
  EXPECT_NE(answer.find("\r\n\r\nok"), std::string::npos) << answer;
}

// Pings whose pongs are never read: the unsent pongs are bounded, then the
// connection goes.
TEST_F(HostilePeers, PongsThatAreNeverReadEndTheConnection) {
  test::WsTestClient peer(port, 10, "127.0.0.2");
  ASSERT_NE(peer.upgrade("/ws?k=" + ownerKey).find("101"), std::string::npos);
  const std::size_t before = residentBytes();
  const Bytes ping = test::maskedFrame(9, std::string(1'000'000, 'p'));
  std::size_t sent = 0;
  while (sent < 300'000'000 && peer.tryWrite(ping)) sent += ping.size();
  EXPECT_LT(sent, 64'000'000u) << "the program took " << sent << " bytes of pings";
  const std::size_t grown = residentBytes() - std::min(before, residentBytes());
  EXPECT_LT(grown, 48u << 20) << grown << " bytes after " << sent;
  EXPECT_TRUE(eventually([&] { return stack->hub()->heldCount() == 0; }));
}

// A page of another site carrying a device's cookie cannot open the socket.
TEST_F(HostilePeers, ForeignOriginWithTheCookieIsRefused) {
  test::WsTestClient peer(port, 10, "127.0.0.2");
  std::string answer =
      peer.request("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Origin: http://evil.example\r\nCookie: velmorin=" +
                   ownerKey + "\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer;
  EXPECT_EQ(stack->hub()->clientCount(), 0u);
}

// Every viewer's first messages are its whole opening, in order, whatever the
// hub broadcasts because it arrived.
TEST_F(HostilePeers, EachConnectionBeginsWithItsWholeOpening) {
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    test::WsTestClient owner(port, 10, "127.0.0.2");
    ASSERT_NE(owner.upgrade("/ws?k=" + ownerKey).find("101"), std::string::npos);
    const char* opening[] = {R"({"t":"hello",)", R"({"t":"inset",)", R"({"t":"pair",)",
                             R"({"t":"devices",)"};
    for (const char* prefix : opening) {
      auto text = owner.nextText();
      ASSERT_TRUE(text);
      ASSERT_EQ(text->rfind(prefix, 0), 0u) << *text << " where " << prefix << " belongs";
    }
  }
}

// Page statistics in a loop do not grow the log with them.
TEST_F(HostilePeers, PageStatisticsInALoopLogALineNowAndThen) {
  test::WsTestClient viewer(port, 10, "127.0.0.2");
  ASSERT_NE(viewer.upgrade("/ws?k=" + ownerKey).find("101"), std::string::npos);
  const Bytes stats = test::maskedFrame(1, R"({"t":"vstats","queueMax":1,"decodeMax":2})");
  Bytes burst;
  for (int i = 0; i < 20'000; ++i) burst += stats;
  viewer.write(burst);
  viewer.sendText(R"({"t":"ping"})");
  ASSERT_TRUE(viewer.nextStartingWith(R"({"t":"pong"})"));  // all of it was read
  std::size_t lines = 0;
  for (const auto& line : log->lines()) lines += line.rfind("page video:", 0) == 0 ? 1 : 0;
  EXPECT_EQ(lines, 1u);
}

}  // namespace
}  // namespace kestrova
