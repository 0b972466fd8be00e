// One viewer moving a file through the running program, for
// transfer_bench.sh. It speaks as the page does: masked frames with a fresh
// key each, chunks within the 1 MiB window, a SHA-256 of the whole file each
// way, and an acknowledgement for every picture it is sent.
//
//   upload <file>  sends the file into the program's Downloads, hashing it
//                  while reading; timed from `fput` to `fdone`
//   download       waits for a copied file's `clipfile`, fetches it, checks
//                  its SHA-256 and drops the bytes; timed from `fget` to the
//                  checked end
//
// Prints one JSON line per transfer: bytes, seconds, MB/s (10^6 bytes), and
// the start and end on CLOCK_MONOTONIC, to line transfers up with other
// measurements. Once connected (after `hello`) it says "connected" on stderr.
//
// Usage: transfer_client --key <token> [--host 127.0.0.1] [--port 9248]
//                        [--timeout 600] [--wait-go] [--for <seconds>]
//                        [--remove-from <folder>] upload <file> | download
//   --wait-go      connects, then starts the upload on a line on stdin, so
//                  the connection's own set-up stays out of a measurement
//   --for N        uploads the file again and again on the one connection
//                  until N seconds have passed since the first started
//   --remove-from  removes each uploaded file from this folder (the
//                  program's Downloads) once saved, so repeats don't fill
//                  the disk
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "server/ws_frame.h"

namespace {

using kestrova::FrameScan;

constexpr std::size_t kChunk = 196'608;
constexpr std::uint64_t kWindow = 1'048'576;
constexpr std::size_t kIdLength = 8;

double monoSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string fixed(double x, int digits = 3) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, x);
  return text;
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "transfer_client: %s\n", why.c_str());
  std::printf("{\"error\":%s}\n", boost::json::serialize(boost::json::string(why)).c_str());
  std::exit(1);
}

struct Options {
  std::string host = "127.0.0.1";
  int port = 9248;
  std::string key;
  std::string mode;
  std::string file;
  double timeout = 600;
  bool waitGo = false;
  double repeatFor = 0;
  std::string removeFrom;
};

Options parse(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string flag = argv[i];
    if (flag == "--wait-go") {
      o.waitGo = true;
      continue;
    }
    if (i + 1 >= argc) fail(flag + " needs a value");
    std::string value = argv[++i];
    if (flag == "--host")
      o.host = value;
    else if (flag == "--port")
      o.port = std::atoi(value.c_str());
    else if (flag == "--key")
      o.key = value;
    else if (flag == "--timeout")
      o.timeout = std::atof(value.c_str());
    else if (flag == "--for")
      o.repeatFor = std::atof(value.c_str());
    else if (flag == "--remove-from")
      o.removeFrom = value;
    else
      fail("unknown flag " + flag);
  }
  if (i < argc) o.mode = argv[i++];
  if (o.mode == "upload" && i < argc) o.file = argv[i++];
  if (i != argc) fail("unexpected argument " + std::string(argv[i]));
  if (o.key.empty()) fail("--key is required");
  if (o.mode != "upload" && o.mode != "download") fail("the mode is upload <file> or download");
  if (o.mode == "upload" && o.file.empty()) fail("upload needs a file");
  return o;
}

// xorshift64*: frame keys and transfer ids, seeded from the kernel.
class Random {
 public:
  Random() {
    if (getrandom(&state_, sizeof state_, 0) != sizeof state_ || state_ == 0)
      state_ = 0x9E3779B97F4A7C15ull;
  }
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }

 private:
  std::uint64_t state_ = 0;
};

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(context_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const char* data, std::size_t size) { EVP_DigestUpdate(context_, data, size); }
  std::string hex() {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, value, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      out.push_back(kHex[value[i] >> 4]);
      out.push_back(kHex[value[i] & 15]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* context_;
};

// A client frame around `payloadSize` bytes that the caller writes at
// `payloadOffset` and then masks with `mask`, so a chunk is read from the
// file straight into its frame.
struct OutFrame {
  std::string bytes;
  std::size_t payloadOffset = 0;

  void start(std::uint8_t opcode, std::size_t payloadSize, Random& random) {
    std::size_t header = payloadSize < 126 ? 2 : payloadSize <= 65535 ? 4 : 10;
    payloadOffset = header + 4;
    bytes.resize(payloadOffset + payloadSize);
    auto* b = reinterpret_cast<std::uint8_t*>(bytes.data());
    b[0] = static_cast<std::uint8_t>(0x80 | opcode);
    if (header == 2) {
      b[1] = static_cast<std::uint8_t>(0x80 | payloadSize);
    } else if (header == 4) {
      b[1] = 0x80 | 126;
      b[2] = static_cast<std::uint8_t>(payloadSize >> 8);
      b[3] = static_cast<std::uint8_t>(payloadSize & 0xFF);
    } else {
      b[1] = 0x80 | 127;
      for (int i = 0; i < 8; ++i)
        b[2 + i] = static_cast<std::uint8_t>(std::uint64_t{payloadSize} >> (56 - 8 * i));
    }
    const auto key = static_cast<std::uint32_t>(random.next() >> 32);
    std::memcpy(b + header, &key, 4);
  }

  char* payload() { return bytes.data() + payloadOffset; }

  void mask() {
    std::uint8_t key[4];
    std::memcpy(key, bytes.data() + payloadOffset - 4, 4);
    // Eight bytes at a time: the key repeated, in memory order.
    std::uint8_t pattern[8];
    for (int i = 0; i < 8; ++i) pattern[i] = key[i % 4];
    std::uint64_t wide;
    std::memcpy(&wide, pattern, 8);
    char* p = payload();
    const std::size_t n = bytes.size() - payloadOffset;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      word ^= wide;
      std::memcpy(p + i, &word, 8);
    }
    for (; i < n; ++i) p[i] = static_cast<char>(static_cast<std::uint8_t>(p[i]) ^ key[i % 4]);
  }
};

class Connection {
 public:
  Connection(const Options& o) : timeout_(o.timeout) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) fail("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(o.port));
    if (inet_pton(AF_INET, o.host.c_str(), &addr.sin_addr) != 1) fail("bad host " + o.host);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      fail("connect failed: " + std::string(std::strerror(errno)));
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    deadline_ = monoSeconds() + timeout_;
    writeRaw("GET /ws?k=" + o.key + " HTTP/1.1\r\nHost: " + o.host +
             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) readSome(200);
    if (buffer_.compare(0, 12, "HTTP/1.1 101") != 0)
      fail("upgrade refused: " + buffer_.substr(0, buffer_.find("\r\n")));
    used_ = end + 4;
  }
  ~Connection() { close(fd_); }

  void sendText(const std::string& text) {
    out_.start(1, text.size(), random_);
    std::memcpy(out_.payload(), text.data(), text.size());
    out_.mask();
    writeRaw(out_.bytes);
  }

  void sendFrame(OutFrame& frame) {
    frame.mask();
    writeRaw(frame.bytes);
  }

  Random& random() { return random_; }

  // The next whole frame, waiting at most `waitMs` for bytes (-1: until the
  // timeout). Pings are answered here; false when none came in time.
  bool next(FrameScan& scan, std::string_view& payload, int waitMs) {
    for (;;) {
      std::string_view rest(buffer_.data() + used_, buffer_.size() - used_);
      scan = kestrova::scanFrame(rest);
      if (scan.status == FrameScan::Status::Reject) fail("bad frame from the program");
      if (scan.status == FrameScan::Status::Ready) {
        if (scan.masked) fail("a masked frame from the program");
        payload = rest.substr(scan.payloadOffset, scan.payloadSize);
        used_ += scan.frameSize();
        if (scan.opcode == kestrova::WsOpcode::kPing) {
          // The program closes viewers that answer no ping.
          out_.start(kestrova::WsOpcode::kPong, payload.size(), random_);
          std::memcpy(out_.payload(), payload.data(), payload.size());
          out_.mask();
          writeRaw(out_.bytes);
          continue;
        }
        if (scan.opcode == kestrova::WsOpcode::kClose) fail("the program closed the connection");
        return true;
      }
      // Whole frames were all taken: keep the buffer from growing.
      if (used_ > 0) {
        buffer_.erase(0, used_);
        used_ = 0;
      }
      if (!readSome(waitMs)) return false;
    }
  }

 private:
  void writeRaw(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("send failed: " + std::string(std::strerror(errno)));
      done += static_cast<std::size_t>(n);
    }
  }

  // False when nothing came within `waitMs`.
  bool readSome(int waitMs) {
    const double now = monoSeconds();
    if (now > deadline_) fail("timed out");
    const int limit = static_cast<int>((deadline_ - now) * 1000) + 1;
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, waitMs < 0 ? limit : std::min(waitMs, limit));
    if (r < 0 && errno == EINTR) return false;
    if (r <= 0) return false;
    const std::size_t had = buffer_.size();
    buffer_.resize(had + (1 << 18));
    ssize_t n = ::recv(fd_, buffer_.data() + had, 1 << 18, 0);
    buffer_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n == 0) fail("the program closed the connection");
    if (n < 0 && errno != EINTR && errno != EAGAIN) fail("recv failed");
    return true;
  }

  int fd_ = -1;
  double timeout_;
  double deadline_ = 0;
  std::string buffer_;
  std::size_t used_ = 0;
  OutFrame out_;
  Random random_;
};

std::string newId(Random& random) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string id;
  for (std::size_t i = 0; i < kIdLength; ++i) id.push_back(kAlphabet[random.next() % 36]);
  return id;
}

// What a text frame says; a null object for anything not JSON.
boost::json::object message(std::string_view text) {
  boost::system::error_code error;
  auto value = boost::json::parse(text, error);
  if (error || !value.is_object()) return {};
  return value.as_object();
}

std::string field(const boost::json::object& m, const char* key) {
  auto found = m.find(key);
  if (found == m.end() || !found->value().is_string()) return "";
  return std::string(found->value().as_string());
}

std::uint64_t number(const boost::json::object& m, const char* key) {
  auto found = m.find(key);
  if (found == m.end()) return 0;
  if (found->value().is_int64())
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, found->value().as_int64()));
  if (found->value().is_uint64()) return found->value().as_uint64();
  return 0;
}

// The page acknowledges every binary frame but file chunks; a picture left
// unacknowledged holds the next one back for a while.
bool isPicture(std::string_view payload) { return !payload.empty() && payload[0] != 2; }

// Waits for the next text message, acknowledging pictures meanwhile.
boost::json::object nextMessage(Connection& c) {
  for (;;) {
    FrameScan scan;
    std::string_view payload;
    c.next(scan, payload, -1);
    if (scan.opcode == kestrova::WsOpcode::kBinary && isPicture(payload)) {
      c.sendText(R"({"t":"ack"})");
      continue;
    }
    if (scan.opcode != kestrova::WsOpcode::kText) continue;
    if (!scan.fin) fail("a fragmented message from the program");
    auto m = message(payload);
    if (field(m, "t") == "ferr") fail("the program refused: " + field(m, "why"));
    return m;
  }
}

void waitHello(Connection& c) {
  while (field(nextMessage(c), "t") != "hello") {
  }
  std::fprintf(stderr, "transfer_client: connected\n");
}

// This process's user and system time so far, to tell whether the client
// or the program sets the pace.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string result(const std::string& mode, std::uint64_t bytes, double start, double end,
                   double cpuStart) {
  const double seconds = end - start;
  return "{\"mode\":\"" + mode + "\",\"bytes\":" + std::to_string(bytes) +
         ",\"seconds\":" + fixed(seconds) + ",\"mb_per_s\":" + fixed(bytes / seconds / 1e6, 1) +
         ",\"client_cpu_s\":" + fixed(cpuSeconds() - cpuStart, 2) +
         ",\"start_mono\":" + fixed(start, 6) + ",\"end_mono\":" + fixed(end, 6);
}

// Takes what arrived without waiting: pictures are acknowledged, pings
// answered, anything else dropped.
void drain(Connection& c) {
  FrameScan scan;
  std::string_view payload;
  while (c.next(scan, payload, 0)) {
    if (scan.opcode == kestrova::WsOpcode::kBinary && isPicture(payload))
      c.sendText(R"({"t":"ack"})");
  }
}

// Waits for a line on stdin, keeping the connection served meanwhile.
void waitGo(Connection& c) {
  for (;;) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char line[256];
      if (::read(0, line, sizeof line) <= 0) fail("stdin ended before the go");
      return;
    }
    drain(c);
  }
}

// One upload of `path`; its JSON line.
std::string uploadOnce(Connection& c, const std::string& path) {
  int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (handle < 0 || ::fstat(handle, &info) != 0) fail("cannot open " + path);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::string id = newId(c.random());
  const std::string name = path.substr(path.rfind('/') + 1);

  const double start = monoSeconds();
  const double cpuStart = cpuSeconds();
  c.sendText(R"({"t":"fput","id":")" + id + R"(","name":)" +
             boost::json::serialize(boost::json::string(name)) + R"(,"size":)" +
             std::to_string(size) + R"(,"sum":true})");
  for (;;) {
    auto m = nextMessage(c);
    if (field(m, "t") == "fok" && field(m, "id") == id) break;
  }

  Sha256 sha;
  OutFrame frame;
  std::uint64_t sent = 0, acked = 0;
  std::string saved;
  bool sumSent = false;
  while (saved.empty()) {
    const std::uint64_t room = kWindow - std::min(kWindow, sent - acked);
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({kChunk, size - sent, room}));
    if (n > 0) {
      frame.start(kestrova::WsOpcode::kBinary, 1 + kIdLength + n, c.random());
      char* p = frame.payload();
      p[0] = 2;
      std::memcpy(p + 1, id.data(), kIdLength);
      for (std::size_t got = 0; got < n;) {
        ssize_t r = ::read(handle, p + 1 + kIdLength + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) fail("read failed on " + path);
        got += static_cast<std::size_t>(r);
      }
      sha.update(p + 1 + kIdLength, n);
      c.sendFrame(frame);
      sent += n;
    } else if (sent >= size && !sumSent) {
      sumSent = true;
      c.sendText(R"({"t":"fsum","id":")" + id + R"(","sha256":")" + sha.hex() + "\"}");
    }
    // Takes what arrived; waits only when the window is full or all is sent.
    const bool mustWait = n == 0;
    FrameScan scan;
    std::string_view payload;
    while (c.next(scan, payload, mustWait ? -1 : 0)) {
      if (scan.opcode == kestrova::WsOpcode::kBinary && isPicture(payload)) {
        c.sendText(R"({"t":"ack"})");
        continue;
      }
      if (scan.opcode != kestrova::WsOpcode::kText) continue;
      auto m = message(payload);
      const std::string t = field(m, "t");
      if (t == "ferr") fail("the program refused: " + field(m, "why"));
      if (field(m, "id") != id) continue;
      if (t == "fack") {
        acked = std::max(acked, std::min(number(m, "got"), sent));
        break;
      }
      if (t == "fdone") {
        saved = field(m, "name");
        break;
      }
    }
  }
  const double end = monoSeconds();
  ::close(handle);
  return result("upload", size, start, end, cpuStart) +
         ",\"saved\":" + boost::json::serialize(boost::json::string(saved)) + "}";
}

int upload(Connection& c, const Options& o) {
  waitHello(c);
  if (o.waitGo) waitGo(c);
  const double first = monoSeconds();
  do {
    const std::string line = uploadOnce(c, o.file);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (!o.removeFrom.empty()) {
      auto m = message(line);
      const std::string saved = field(m, "saved");
      if (!saved.empty()) ::unlink((o.removeFrom + "/" + saved).c_str());
    }
  } while (monoSeconds() - first < o.repeatFor);
  return 0;
}

int download(Connection& c) {
  waitHello(c);
  const double waitFrom = monoSeconds();
  std::string offer;
  for (;;) {
    auto m = nextMessage(c);
    if (field(m, "t") == "clipfile") {
      offer = field(m, "id");
      break;
    }
  }
  const double offered = monoSeconds();

  const double start = monoSeconds();
  const double cpuStart = cpuSeconds();
  c.sendText(R"({"t":"fget","id":")" + offer + R"(","sum":true})");
  std::string stream, name, sum;
  std::uint64_t size = 0;
  for (;;) {
    auto m = nextMessage(c);
    if (field(m, "t") == "fstart" && field(m, "id") == offer) {
      stream = field(m, "stream");
      name = field(m, "name");
      size = number(m, "size");
      break;
    }
  }
  Sha256 sha;
  std::uint64_t got = 0;
  while (got < size || sum.empty()) {
    FrameScan scan;
    std::string_view payload;
    c.next(scan, payload, -1);
    if (scan.opcode == kestrova::WsOpcode::kBinary) {
      if (isPicture(payload)) {
        c.sendText(R"({"t":"ack"})");
        continue;
      }
      if (payload.size() < 1 + kIdLength || payload.substr(1, kIdLength) != stream) continue;
      const std::string_view data = payload.substr(1 + kIdLength);
      if (got + data.size() > size) fail("more bytes than announced");
      sha.update(data.data(), data.size());
      got += data.size();
      c.sendText(R"({"t":"fack","id":")" + stream + R"(","got":)" + std::to_string(got) + "}");
      continue;
    }
    if (scan.opcode != kestrova::WsOpcode::kText) continue;
    auto m = message(payload);
    const std::string t = field(m, "t");
    if (t == "ferr") fail("the program refused: " + field(m, "why"));
    if (t == "fsum" && field(m, "id") == stream) sum = field(m, "sha256");
  }
  const std::string ours = sha.hex();
  if (ours != sum) fail("SHA-256 differs: got " + ours + ", the program says " + sum);
  const double end = monoSeconds();
  std::printf("%s,\"name\":%s,\"sha256_checked\":true,\"offer_wait_s\":%s}\n",
              result("download", size, start, end, cpuStart).c_str(),
              boost::json::serialize(boost::json::string(name)).c_str(),
              fixed(offered - waitFrom).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  Connection c(o);
  return o.mode == "upload" ? upload(c, o) : download(c);
}
