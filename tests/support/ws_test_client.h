#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include <boost/asio.hpp>
#include <optional>
#include <string>

#include "server/ws_frame.h"
#include "tests/support/ws_test_frames.h"

namespace kestrova::test {

// A blocking HTTP and WebSocket client for loopback tests. Every read gives
// up after `timeoutSeconds`, so a missing answer fails the test instead of
// hanging it. `from` is the loopback address it connects from, so that tests
// can stand for several peers (127.0.0.2, 127.0.0.3…).
class WsTestClient {
 public:
  explicit WsTestClient(std::uint16_t port, int timeoutSeconds = 10,
                        const std::string& from = "127.0.0.1")
      : socket_(io_) {
    socket_.open(boost::asio::ip::tcp::v4());
    socket_.bind({boost::asio::ip::make_address(from), 0});
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    timeval tv{timeoutSeconds, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  void write(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
  // Like `write`, but says whether the server still took the bytes.
  bool tryWrite(const std::string& bytes) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(bytes), ec);
    return !ec;
  }
  boost::asio::ip::tcp::socket& socket() { return socket_; }

  // Sends a request and reads the whole answer until the server closes.
  std::string request(const std::string& head, const std::string& body = "") {
    write(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string out;
    while (readMore()) {
    }
    out.swap(buffer_);
    return out;
  }

  // Opens the WebSocket and returns the 101 head.
  std::string upgrade(const std::string& target) {
    write("GET " + target +
          " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
          "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\nUser-Agent: Mozilla/5.0 (Linux; Android 14)\r\n\r\n");
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!readMore()) return "";
    }
    std::string head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    return head;
  }

  void sendText(const std::string& text) { write(maskedFrame(1, text)); }

  // The next frame's opcode and payload; none when the connection ended or
  // the read timed out.
  std::optional<std::pair<int, std::string>> nextFrame() {
    for (;;) {
      FrameScan scan = scanFrame(buffer_);
      if (scan.status == FrameScan::Status::Ready) {
        std::string payload = framePayload(buffer_, scan);
        buffer_.erase(0, scan.frameSize());
        return std::make_pair(int(scan.opcode), std::move(payload));
      }
      if (!readMore()) return std::nullopt;
    }
  }

  // The next text frame's payload, skipping others.
  std::optional<std::string> nextText() {
    while (auto frame = nextFrame()) {
      if (frame->first == 1) return frame->second;
    }
    return std::nullopt;
  }

  // The next text frame that starts with `prefix`, skipping others.
  std::optional<std::string> nextStartingWith(const std::string& prefix) {
    while (auto text = nextText()) {
      if (text->rfind(prefix, 0) == 0) return text;
    }
    return std::nullopt;
  }

  // True when the server has closed the connection (after any pending data).
  bool closedByServer() {
    while (readMore()) {
    }
    return ended_;
  }

 private:
  // recv itself, not Asio's read: Asio waits again without a limit when
  // the receive time-out passes, so a missing answer would hang the test.
  bool readMore() {
    char chunk[65536];
    ssize_t n;
    do {
      n = ::recv(socket_.native_handle(), chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0 || errno == ECONNRESET) ended_ = true;
    return false;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace kestrova::test
