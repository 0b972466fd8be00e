// One viewer of the running program, for the whole-program benchmark.
// Connects over loopback, takes video (or stays a JPEG viewer), acknowledges
// every binary frame as a phone does, and after N seconds prints one JSON line:
// packets/s, bytes/s, key frames and their sizes, the gaps between packets,
// and for video the latency of each packet = arrival (CLOCK_MONOTONIC) minus
// its presentation time stamp, i.e. capture to packet received.
//
// Usage: stream_viewer --key <hex> [--mode video|jpeg|ping] [--seconds 20]
//                      [--host 127.0.0.1] [--port 9248] [--name label]
//                      [--trace file]  (one line per packet: arrival s, pts s, bytes, key)
//                      [--prefix /m/<id>]  (the relay's path in front of /ws)
//                      [--tls <server name> --ca <PEM file>]  (TLS to a relay, verified)
//                      [--count 1000] [--every-ms 0]  (ping mode)
//
// Ping mode takes video as a phone does and times `count` text pings, each
// from its send to its {"t":"pong"}, one at a time and at most one per
// `every-ms` (0: the next as soon as the pong is in, so the link is quiet);
// it stops after the last pong or at --seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "server/ws_frame.h"
#include "tests/support/ws_test_frames.h"

namespace {

using kestrova::FrameScan;

// Must stay on CLOCK_MONOTONIC, the clock of the packets' time stamps, or the latencies mean
// nothing. That clock counts per machine, so viewer and program have to run on the same one.
double monoSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Nearest rank, with 0 for an empty list. p = 1.0 gives the largest value, which the report uses
// for its maxima: for 5 values the index is 4 + 0.5, cut to 4.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

std::string fixed(double x, int digits = 2) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, x);
  return text;
}

// Writes the reason to stdout as JSON too, so a script that reads the result line gets one on
// failure as well. Exit status 1 sets this apart from the 2 that main returns when the server
// closes early.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "stream_viewer: %s\n", why.c_str());
  std::printf("{\"error\":\"%s\"}\n", why.c_str());
  std::exit(1);
}

struct Options {
  std::string host = "127.0.0.1";
  int port = 9248;
  std::string key;
  std::string mode = "video";
  std::string name;
  std::string trace;
  std::string prefix;
  std::string tlsName;
  std::string ca;
  int count = 1000;
  double everyMs = 0;
  double seconds = 20;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--host")
      o.host = value;
    else if (flag == "--port")
      o.port = std::atoi(value.c_str());
    else if (flag == "--key")
      o.key = value;
    else if (flag == "--mode")
      o.mode = value;
    else if (flag == "--name")
      o.name = value;
    else if (flag == "--trace")
      o.trace = value;
    else if (flag == "--seconds")
      o.seconds = std::atof(value.c_str());
    else if (flag == "--prefix")
      o.prefix = value;
    else if (flag == "--tls")
      o.tlsName = value;
    else if (flag == "--ca")
      o.ca = value;
    else if (flag == "--count")
      o.count = std::atoi(value.c_str());
    else if (flag == "--every-ms")
      o.everyMs = std::atof(value.c_str());
    else
      fail("unknown flag " + flag);
  }
  if (o.key.empty()) fail("--key is required");
  if (o.mode != "video" && o.mode != "jpeg" && o.mode != "ping")
    fail("--mode is video, jpeg or ping");
  if (!o.tlsName.empty() && o.ca.empty()) fail("--tls needs --ca");
  if (o.name.empty()) o.name = o.mode;
  return o;
}

class Connection {
 public:
  Connection(const std::string& host, int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) fail("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) fail("bad host " + host);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      fail("connect failed: " + std::string(strerror(errno)));
    }
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Connection() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    close(fd_);
  }

  // TLS 1.2 or later, the certificate checked against `caFile` and `name`.
  void secure(const std::string& name, const std::string& caFile) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) fail("no TLS context");
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    if (SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr) != 1)
      fail("cannot read " + caFile);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, name.c_str());
    SSL_set1_host(ssl_, name.c_str());
    if (SSL_connect(ssl_) != 1) {
      char why[256];
      ERR_error_string_n(ERR_get_error(), why, sizeof why);
      fail(std::string("TLS handshake failed: ") + why);
    }
  }

  void write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n;
      if (ssl_) {
        int w = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (w <= 0) fail("TLS send failed");
        n = w;
      } else {
        n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
      }
      if (n <= 0) fail("send failed");
      done += static_cast<std::size_t>(n);
    }
  }

  // Reads what is there, waiting at most `timeoutMs`; false when the server closed.
  bool readSome(int timeoutMs) {
    char chunk[1 << 16];
    // TLS may hold decrypted bytes the socket no longer shows.
    if (!ssl_ || SSL_pending(ssl_) == 0) {
      pollfd p{fd_, POLLIN, 0};
      int r = poll(&p, 1, std::max(0, timeoutMs));
      if (r <= 0) return true;
    }
    if (ssl_) {
      int n = SSL_read(ssl_, chunk, sizeof chunk);
      if (n <= 0) return SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0) return false;
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::string buffer;

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const bool ping = o.mode == "ping";
  const bool video = o.mode == "video" || ping;
  Connection conn(o.host, o.port);
  if (!o.tlsName.empty()) conn.secure(o.tlsName, o.ca);
  std::string authority = o.tlsName.empty() ? o.host : o.tlsName;
  if (!o.prefix.empty()) authority += ":" + std::to_string(o.port);
  conn.write("GET " + o.prefix + "/ws?k=" + o.key + " HTTP/1.1\r\nHost: " + authority +
             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  const double deadlineHead = monoSeconds() + 10;
  std::size_t end;
  while ((end = conn.buffer.find("\r\n\r\n")) == std::string::npos) {
    if (monoSeconds() > deadlineHead || !conn.readSome(200)) fail("no upgrade answer");
  }
  if (conn.buffer.compare(0, 12, "HTTP/1.1 101") != 0) {
    fail("upgrade refused: " + conn.buffer.substr(0, conn.buffer.find("\r\n")));
  }
  conn.buffer.erase(0, end + 4);

  const double start = monoSeconds();
  if (video) conn.write(kestrova::test::maskedFrame(1, R"({"t":"video","on":true})"));
  const std::string ack = kestrova::test::maskedFrame(1, R"({"t":"ack"})");
  FILE* trace = o.trace.empty() ? nullptr : std::fopen(o.trace.c_str(), "w");

  std::size_t packets = 0, bytes = 0, texts = 0, keyCount = 0, vcfgCount = 0, foreign = 0;
  std::vector<std::size_t> keySizes;
  std::vector<double> latencyMs, gapMs, sizes;
  double firstAt = -1, lastAt = -1;
  bool closed = false;
  const double stop = start + o.seconds;
  // Ping mode: the first ping goes 1 s after the first packet, past the key frame.
  const std::string pingFrame = kestrova::test::maskedFrame(1, R"({"t":"ping"})");
  std::vector<double> roundTripMs;
  double pingSentAt = -1;  // of the ping waiting for its pong, or -1
  double nextPingAt = -1;  // once the first packet is in
  for (;;) {
    const double now = monoSeconds();
    if (now >= stop) break;
    if (ping && static_cast<int>(roundTripMs.size()) >= o.count) break;
    if (ping && nextPingAt < 0 && firstAt >= 0) nextPingAt = firstAt + 1;
    if (ping && pingSentAt < 0 && nextPingAt >= 0 && now >= nextPingAt) {
      pingSentAt = now;
      nextPingAt = now + o.everyMs / 1000;
      conn.write(pingFrame);
    }
    double wait = stop - now;
    if (ping)
      wait =
          std::min(wait, pingSentAt < 0 && nextPingAt >= 0 ? std::max(0.0, nextPingAt - now) : 0.1);
    if (!conn.readSome(static_cast<int>(wait * 1000) + 1)) {
      closed = true;
      break;
    }
    // One arrival time for everything this read brought in.
    const double arrival = monoSeconds();
    for (;;) {
      FrameScan scan = kestrova::scanFrame(conn.buffer);
      if (scan.status == FrameScan::Status::Reject) fail("bad frame from the server");
      if (scan.status != FrameScan::Status::Ready) break;
      const kestrova::Bytes payload = kestrova::framePayload(conn.buffer, scan);
      conn.buffer.erase(0, scan.frameSize());
      if (scan.opcode == 9) {
        // The program closes viewers that answer no ping.
        conn.write(kestrova::test::maskedFrame(10, payload));
        continue;
      }
      if (scan.opcode == 1) {
        if (ping && pingSentAt >= 0 && payload == R"({"t":"pong"})") {
          roundTripMs.push_back((arrival - pingSentAt) * 1000);
          pingSentAt = -1;
          continue;
        }
        ++texts;
        if (payload.rfind(R"({"t":"vcfg")", 0) == 0) ++vcfgCount;
        continue;
      }
      if (scan.opcode != 2) continue;
      conn.write(ack);
      const auto* b = reinterpret_cast<const std::uint8_t*>(payload.data());
      const bool isVideo = payload.size() >= 10 && b[0] == 1;
      const bool isJPEG = payload.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8;
      if ((video && !isVideo) || (!video && !isJPEG)) {
        ++foreign;
        continue;
      }
      ++packets;
      bytes += payload.size();
      sizes.push_back(static_cast<double>(payload.size()));
      if (lastAt >= 0) gapMs.push_back((arrival - lastAt) * 1000);
      if (firstAt < 0) firstAt = arrival;
      lastAt = arrival;
      if (video) {
        std::uint64_t pts = 0;
        for (int i = 2; i < 10; ++i) pts = (pts << 8) | b[i];
        latencyMs.push_back((arrival - static_cast<double>(pts) / 1e6) * 1000);
        if (trace) {
          std::fprintf(trace, "%.6f %.6f %zu %d\n", arrival, static_cast<double>(pts) / 1e6,
                       payload.size(), b[1] & 1);
        }
        if (b[1] & 1) {
          ++keyCount;
          keySizes.push_back(payload.size());
        }
      }
    }
  }
  const double elapsed = monoSeconds() - start;
  if (trace) std::fclose(trace);

  std::string out = "{\"viewer\":\"" + o.name + "\",\"mode\":\"" + o.mode + "\"";
  out += ",\"seconds\":" + fixed(elapsed);
  out += ",\"packets\":" + std::to_string(packets);
  out += ",\"packets_per_s\":" + fixed(packets / elapsed);
  out += ",\"bytes_per_s\":" + fixed(bytes / elapsed, 0);
  out += ",\"kbit_per_s\":" + fixed(bytes * 8 / elapsed / 1000, 0);
  out += ",\"first_packet_ms\":" + fixed(firstAt < 0 ? -1 : (firstAt - start) * 1000, 1);
  out += ",\"packet_bytes_p50\":" + fixed(percentile(sizes, 0.5), 0);
  out += ",\"packet_bytes_max\":" + fixed(percentile(sizes, 1.0), 0);
  out += ",\"gap_ms_p50\":" + fixed(percentile(gapMs, 0.5));
  out += ",\"gap_ms_p95\":" + fixed(percentile(gapMs, 0.95));
  out += ",\"gap_ms_max\":" + fixed(percentile(gapMs, 1.0));
  if (video) {
    out += ",\"key_frames\":" + std::to_string(keyCount) + ",\"key_bytes\":[";
    for (std::size_t i = 0; i < keySizes.size(); ++i) {
      if (i) out += ',';
      out += std::to_string(keySizes[i]);
    }
    out += "]";
    out += ",\"latency_ms_p50\":" + fixed(percentile(latencyMs, 0.5));
    out += ",\"latency_ms_p95\":" + fixed(percentile(latencyMs, 0.95));
    out += ",\"latency_ms_max\":" + fixed(percentile(latencyMs, 1.0));
    out += ",\"vcfg\":" + std::to_string(vcfgCount);
  }
  if (ping) {
    out += ",\"pings\":" + std::to_string(roundTripMs.size());
    out += ",\"rtt_ms_p50\":" + fixed(percentile(roundTripMs, 0.5), 3);
    out += ",\"rtt_ms_p95\":" + fixed(percentile(roundTripMs, 0.95), 3);
    out += ",\"rtt_ms_max\":" + fixed(percentile(roundTripMs, 1.0), 3);
  }
  out += ",\"text_messages\":" + std::to_string(texts);
  out += ",\"other_binary\":" + std::to_string(foreign);
  out += std::string(",\"closed_by_server\":") + (closed ? "true" : "false") + "}";
  std::printf("%s\n", out.c_str());
  return closed ? 2 : 0;
}
