// HTTPS per listen address over real loopback sockets, with the program's
// routes, hub and listeners and certificates from a CA made here: 127.0.0.1
// stands for the Tailscale address, 127.0.0.2 for the home address. The TLS
// port's limits, the home certificate and its renewal without a restart,
// and plain pages sent to the secure link of their own address only.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "access/pairing.h"
#include "base/io_runtime.h"
#include "platform/linux/transport_asio.h"
#include "reach/home_certificate.h"
#include "reach/home_certificate_watcher.h"
#include "server/hub.h"
#include "server/message_dispatch.h"
#include "server/phone_server.h"
#include "server/routes.h"
#include "server/ws_frame.h"
#include "tests/support/eventually.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/recording_log.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_ca.h"
#include "tests/support/ws_test_frames.h"

namespace kestrova {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr const char* kTailscale = "127.0.0.1";
constexpr const char* kHome = "127.0.0.2";
const std::string kTailscaleName = "kestrova-e2e.tail0000.ts.net";
const std::string kHomeName = "desk.home.test";

// The program works on its own threads; this waits for what it did.
using test::eventually;

void runOn(Sequence& sequence, const std::function<void()>& task) {
  std::promise<void> done;
  sequence.post([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

// Every read gives up after 5 s, so a missing answer fails instead of hanging.
void limitReads(tcp::socket& socket) {
  timeval tv{5, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

template <typename Stream>
std::string readUntilClosed(Stream& stream) {
  std::string out;
  char buffer[4096];
  boost::system::error_code ec;
  for (;;) {
    std::size_t n = stream.read_some(asio::buffer(buffer), ec);
    out.append(buffer, n);
    if (ec) return out;
  }
}

// One request over plain HTTP to `address`:`port`; the whole answer.
std::string plainRequest(const char* address, std::uint16_t port, const std::string& head) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address(address), port});
  limitReads(socket);
  asio::write(socket, asio::buffer(head + "\r\n"));
  return readUntilClosed(socket);
}

// A phone speaking TLS to address:9249, checking the server's certificate
// against the test CA and the name it sends (SNI).
struct TlsPhone {
  struct Options {
    std::string name;
    int maxVersion = 0;  // 0: the library's newest
    int minVersion = 0;
    std::string alpn;  // the offer in wire format, empty: none
  };
  static Options to(std::string name, int maxVersion = 0, int minVersion = 0,
                    std::string alpn = "") {
    return Options{std::move(name), maxVersion, minVersion, std::move(alpn)};
  }

  TlsPhone(const char* address, const std::string& caPem, Options options)
      : context(ssl::context::tls_client), stream(io, context) {
    // The stream's SSL exists already: what it uses is set on it.
    SSL* native = stream.native_handle();
    // Old protocol versions must reach the server to be refused there.
    SSL_set_security_level(native, 0);
    if (options.minVersion) SSL_set_min_proto_version(native, options.minVersion);
    if (options.maxVersion) SSL_set_max_proto_version(native, options.maxVersion);
    context.add_certificate_authority(asio::buffer(caPem));
    stream.set_verify_mode(ssl::verify_peer);
    stream.set_verify_callback(ssl::host_name_verification(options.name));
    SSL_set_tlsext_host_name(stream.native_handle(), options.name.c_str());
    if (!options.alpn.empty()) {
      SSL_set_alpn_protos(stream.native_handle(),
                          reinterpret_cast<const unsigned char*>(options.alpn.data()),
                          static_cast<unsigned>(options.alpn.size()));
    }
    stream.next_layer().connect({asio::ip::make_address(address), kSecurePort});
    limitReads(stream.next_layer());
    stream.handshake(ssl::stream_base::client, error);
  }

  long serial() {
    X509* peer = SSL_get1_peer_certificate(stream.native_handle());
    if (!peer) return -1;
    long value = ASN1_INTEGER_get(X509_get_serialNumber(peer));
    X509_free(peer);
    return value;
  }
  std::string alpn() {
    const unsigned char* chosen = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(stream.native_handle(), &chosen, &length);
    return std::string(reinterpret_cast<const char*>(chosen), length);
  }
  int version() { return SSL_version(stream.native_handle()); }

  std::string request(const std::string& head) {
    asio::write(stream, asio::buffer(head + "\r\n"));
    return readUntilClosed(stream);
  }
  // The WebSocket for `target`; returns the 101 head.
  std::string upgrade(const std::string& target) {
    asio::write(stream, asio::buffer("GET " + target +
                                     " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                                     "Connection: Upgrade\r\nSec-WebSocket-Key: "
                                     "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
    while (buffer.find("\r\n\r\n") == std::string::npos) {
      if (!readMore()) return "";
    }
    std::string head = buffer.substr(0, buffer.find("\r\n\r\n") + 4);
    buffer.erase(0, head.size());
    return head;
  }
  // The next frame whose opcode is `opcode`, skipping the others.
  std::optional<std::string> frame(int opcode) {
    for (;;) {
      FrameScan scan = scanFrame(buffer);
      if (scan.status == FrameScan::Status::Ready) {
        std::string payload = framePayload(buffer, scan);
        buffer.erase(0, scan.frameSize());
        if (scan.opcode == opcode) return payload;
        continue;
      }
      if (!readMore()) return std::nullopt;
    }
  }
  bool readMore() {
    char chunk[4096];
    boost::system::error_code ec;
    std::size_t n = stream.read_some(asio::buffer(chunk), ec);
    buffer.append(chunk, n);
    return !ec || n > 0;
  }

  asio::io_context io;
  ssl::context context;
  ssl::stream<tcp::socket> stream;
  boost::system::error_code error;  // of the handshake
  std::string buffer;
};

// The wire form of an ALPN offer.
std::string alpnOffer(std::initializer_list<std::string> protocols) {
  std::string out;
  for (const auto& p : protocols) out += static_cast<char>(p.size()) + p;
  return out;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class HttpsAddresses : public ::testing::Test {
 protected:
  HttpsAddresses() {
    setLogSink(log);
    runOn(*main, [&] {
      pairing = Pairing::create(folder.path(), main, io.makeStrand(), systemClock());
      pairing->load();
      hub->setPairing(pairing);
      hub->facts.hasSecureBase = [bases = bases](const std::string& address) {
        return !bases->redirectFor(address).empty();
      };
    });
    dispatch = std::make_shared<MessageDispatch>(MessageDispatch::Targets{}, main);
    Routes::Dependencies routes;
    routes.hub = hub;
    routes.pairing = pairing;
    routes.dispatch = dispatch;
    routes.clock = &systemClock();
    routes.secureBase = [bases = bases](const std::string& address) {
      return bases->redirectFor(address);
    };
    routes.macName = [] { return std::string("Test Box"); };
    PhoneServer::Dependencies deps;
    deps.transport = &transport;
    deps.hub = hub;
    deps.handler = std::make_shared<Routes>(routes);
    deps.makeQueue = [this] { return io.makeStrand(); };
    deps.clock = &systemClock();
    deps.relayPort = 0;
    deps.secureBases = bases;
    // A silent peer need not hold the test for the program's 10 s.
    deps.requestTime = 300ms;
    server = std::make_unique<PhoneServer>(std::move(deps));
    runOn(*main, [&] { EXPECT_FALSE(server->start({kTailscale, kHome}, 0)); });
    plainPort = server->listeners()[0]->port();
    homePlainPort = server->listeners()[1]->port();
    owner = pairing->ownerToken();
  }
  ~HttpsAddresses() override {
    if (watcher) watcher->stop();
    runOn(*main, [&] {
      for (auto& l : server->listeners()) l->cancel();
      hub->closeAll();
    });
    io.stop();
    setLogSink(nullptr);
  }

  std::shared_ptr<const TlsIdentity> identityFor(const test::TestKeyPair& pair) {
    return std::make_shared<const TlsIdentity>(
        TlsIdentity{pair.certificatePem, pair.privateKeyPem});
  }

  std::optional<NetError> startSecure(const char* address, const std::string& host,
                                      std::shared_ptr<const TlsIdentity> identity, bool redirect) {
    std::optional<NetError> error;
    runOn(*main, [&] { error = server->startSecure(address, host, identity, redirect); });
    return error;
  }

  // The home files, written beside the old ones and renamed over them.
  void placeHome(const test::TestKeyPair& pair) {
    for (auto [path, text] : {std::pair{HomeCertificate::certificatePath(tls), pair.certificatePem},
                              std::pair{HomeCertificate::keyPath(tls), pair.privateKeyPem}}) {
      writeFile(path + ".new", text);
      std::rename((path + ".new").c_str(), path.c_str());
    }
  }

  bool logged(const std::string& line) const {
    for (const auto& l : log->lines()) {
      if (l == line) return true;
    }
    return false;
  }

  std::shared_ptr<test::RecordingLog> log = std::make_shared<test::RecordingLog>();
  test::TempFolder folder;
  std::string tls = HomeCertificate::folderIn(folder.path());
  test::TestCA ca;
  IoRuntime io{2};
  AsioTransport transport{io.context()};
  std::shared_ptr<Sequence> main = io.makeStrand();
  test::MemoryPreferences prefs;
  std::shared_ptr<Hub> hub = std::make_shared<Hub>(main, prefs, systemClock());
  std::shared_ptr<SecureBases> bases = std::make_shared<SecureBases>();
  std::shared_ptr<Pairing> pairing;
  std::shared_ptr<MessageDispatch> dispatch;
  std::unique_ptr<PhoneServer> server;
  std::shared_ptr<HomeCertificateWatcher> watcher;
  std::uint16_t plainPort = 0;
  std::uint16_t homePlainPort = 0;
  std::string owner;
};

// What phones meet on 9249: TLS 1.2 and 1.3 with the certificate for the
// name they asked for, HTTP/1.1 whatever ALPN they offer, and nothing for
// TLS 1.1, plain HTTP or a peer that says nothing.
TEST_F(HttpsAddresses, TheTlsPortServesHttp11OverTls12AndLaterOnly) {
  ASSERT_FALSE(
      startSecure(kTailscale, kTailscaleName, identityFor(ca.issue(kTailscaleName)), true));
  const std::string page = "GET /?k=" + owner + " HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* what;
    TlsPhone::Options options;
    int version;       // negotiated, 0: the handshake fails
    std::string alpn;  // chosen
  };
  const Case cases[] = {
      {"TLS 1.3", TlsPhone::to(kTailscaleName), TLS1_3_VERSION, ""},
      {"TLS 1.2", TlsPhone::to(kTailscaleName, TLS1_2_VERSION), TLS1_2_VERSION, ""},
      {"ALPN h2 and http/1.1", TlsPhone::to(kTailscaleName, 0, 0, alpnOffer({"h2", "http/1.1"})),
       TLS1_3_VERSION, "http/1.1"},
      {"ALPN without http/1.1", TlsPhone::to(kTailscaleName, 0, 0, alpnOffer({"h2", "spdy/3"})),
       TLS1_3_VERSION, ""},
      {"TLS 1.1", TlsPhone::to(kTailscaleName, TLS1_1_VERSION, TLS1_1_VERSION), 0, ""},
  };
  for (const Case& c : cases) {
    TlsPhone phone(kTailscale, ca.certificatePem(), c.options);
    if (c.version == 0) {
      ASSERT_TRUE(phone.error) << c.what;
      // Refused by the server, not left unsent by this side.
      EXPECT_EQ(ERR_GET_REASON(phone.error.value()), SSL_R_TLSV1_ALERT_PROTOCOL_VERSION)
          << c.what << ": " << phone.error.message();
      continue;
    }
    ASSERT_FALSE(phone.error) << c.what << ": " << phone.error.message();
    EXPECT_EQ(phone.version(), c.version) << c.what;
    EXPECT_EQ(phone.alpn(), c.alpn) << c.what;
    std::string answer = phone.request(page);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.what << ": " << answer.substr(0, 80);
    EXPECT_NE(answer.find("<html"), std::string::npos) << c.what;
  }

  // Plain HTTP on the TLS port gets no HTTP answer.
  EXPECT_EQ(plainRequest(kTailscale, kSecurePort, page).find("HTTP/1.1"), std::string::npos);

  // A peer that opens the connection and says nothing is closed within the
  // request time, which counts the handshake.
  asio::io_context quiet;
  tcp::socket silent(quiet);
  silent.connect({asio::ip::make_address(kTailscale), kSecurePort});
  limitReads(silent);
  char byte;
  boost::system::error_code ec;
  std::size_t n = silent.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(ec, asio::error::eof) << ec.message();
  EXPECT_TRUE(eventually([&] { return hub->heldCount() == 0; }));
}

// Each address sends plain pages to its own secure link, or keeps them.
TEST_F(HttpsAddresses, PlainPagesMoveOnlyOnTheAddressWhoseSecureListenerTakesThem) {
  // Pages opened on both addresses before any certificate came.
  asio::io_context io2;
  tcp::socket homePage(io2);
  homePage.connect({asio::ip::make_address(kHome), homePlainPort});
  limitReads(homePage);
  tcp::socket tailnetPage(io2);
  tailnetPage.connect({asio::ip::make_address(kTailscale), plainPort});
  limitReads(tailnetPage);
  const std::string ws = "GET /ws?k=" + owner +
                         " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  asio::write(homePage, asio::buffer(ws));
  asio::write(tailnetPage, asio::buffer(ws));
  ASSERT_TRUE(eventually([&] { return hub->clientCount() == 2; }));

  ASSERT_FALSE(startSecure(kHome, kHomeName, identityFor(ca.issue(kHomeName)), false));
  ASSERT_FALSE(
      startSecure(kTailscale, kTailscaleName, identityFor(ca.issue(kTailscaleName)), true));
  // A second start for an address that has its listener starts none.
  ASSERT_FALSE(
      startSecure(kTailscale, kTailscaleName, identityFor(ca.issue(kTailscaleName)), true));
  EXPECT_EQ(server->listeners().size(), 5u);  // two plain, the relay's, two TLS

  const std::string target = "/?k=" + owner;
  std::string tailnet = plainRequest(kTailscale, plainPort, "GET " + target + " HTTP/1.1\r\n");
  EXPECT_EQ(tailnet, "HTTP/1.1 302 Found\r\nLocation: https://" + kTailscaleName + ":9249" +
                         target +
                         "\r\nContent-Length: 0\r\nConnection: close\r\nCache-Control: "
                         "no-store\r\n\r\n");
  std::string home = plainRequest(kHome, homePlainPort, "GET " + target + " HTTP/1.1\r\n");
  EXPECT_EQ(home.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << home.substr(0, 80);

  // Only the page on the Tailscale address was told to move: the last text
  // each page has is its opening, plus the nudge for that one.
  const std::string nudge = serializeFrame(1, R"({"t":"hello","build":"https"})");
  auto received = [](tcp::socket& s) {
    std::string out;
    char chunk[65536];
    boost::system::error_code ec;
    while (s.available(ec) > 0) {
      std::size_t n = s.read_some(asio::buffer(chunk), ec);
      out.append(chunk, n);
      if (ec) break;
    }
    return out;
  };
  std::string tailnetBytes;
  ASSERT_TRUE(eventually([&] {
    tailnetBytes += received(tailnetPage);
    return tailnetBytes.find(nudge) != std::string::npos;
  }));
  std::this_thread::sleep_for(100ms);  // a wrong nudge would have come with the right one
  EXPECT_EQ(received(homePage).find(nudge), std::string::npos);

  // Over TLS at home the phone gets the page, with the certificate for its
  // name; the ts.net name is not the one this listener holds.
  TlsPhone phone(kHome, ca.certificatePem(), TlsPhone::to(kHomeName));
  ASSERT_FALSE(phone.error) << phone.error.message();
  EXPECT_TRUE(TlsPhone(kHome, ca.certificatePem(), TlsPhone::to(kTailscaleName)).error);
  EXPECT_FALSE(TlsPhone(kTailscale, ca.certificatePem(), TlsPhone::to(kTailscaleName)).error);
  EXPECT_EQ(phone.request("GET " + target + " HTTP/1.1\r\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

// The user's own certificate at home: presented on 127.0.0.2:9249, renewed
// for new connections after one check while open ones keep working, and a
// broken renewal is logged while the one in use stays.
TEST_F(HttpsAddresses, TheHomeCertificateRenewsWithoutARestart) {
  std::filesystem::create_directories(tls);
  writeFile(HomeCertificate::settingsPath(tls),
            R"({"host":")" + kHomeName + R"(","redirect":false})");
  auto issue = [&](long serial) {
    test::LeafOptions options;
    options.subjectAltName = "DNS:" + kHomeName;
    options.serial = serial;
    return ca.issue(options);
  };
  placeHome(issue(100));
  HomeCheck first = HomeCertificate::load(tls, systemClock().wallNow());
  ASSERT_TRUE(first.identity) << first.reason;
  ASSERT_FALSE(startSecure(kHome, first.identity->settings.host, first.identity->identity,
                           first.identity->settings.redirect));
  runOn(*main, [&] {
    watcher = HomeCertificateWatcher::create(
        tls, *first.identity, main, systemClock(),
        [this](std::shared_ptr<const TlsIdentity> identity) {
          return server->replaceSecureIdentity(kHome, std::move(identity));
        },
        50ms);
    watcher->start();
  });
  auto serialNow = [&] {
    TlsPhone phone(kHome, ca.certificatePem(), TlsPhone::to(kHomeName));
    return phone.error ? -1 : phone.serial();
  };
  EXPECT_EQ(serialNow(), 100);

  // A viewer that stays through the renewal.
  TlsPhone viewer(kHome, ca.certificatePem(), TlsPhone::to(kHomeName));
  ASSERT_FALSE(viewer.error);
  ASSERT_EQ(viewer.upgrade("/ws?k=" + owner).rfind("HTTP/1.1 101", 0), 0u);

  placeHome(issue(101));
  EXPECT_TRUE(eventually([&] { return serialNow() == 101; }));
  asio::write(viewer.stream, asio::buffer(test::maskedFrame(9, "still here")));
  EXPECT_EQ(viewer.frame(10), "still here");
  EXPECT_EQ(viewer.serial(), 100);

  // The certificate of another name: logged, and 101 stays.
  test::LeafOptions wrong;
  wrong.subjectAltName = "DNS:other.home.test";
  wrong.serial = 102;
  placeHome(ca.issue(wrong));
  EXPECT_TRUE(eventually([&] {
    return logged("Kestrova could not use the home certificate: the certificate does not name " +
                  kHomeName);
  }));
  EXPECT_EQ(serialNow(), 101);
  asio::write(viewer.stream, asio::buffer(test::maskedFrame(9, "and here")));
  EXPECT_EQ(viewer.frame(10), "and here");
  std::optional<NetError> noListener;
  runOn(*main,
        [&] { noListener = server->replaceSecureIdentity(kTailscale, first.identity->identity); });
  ASSERT_TRUE(noListener);
  EXPECT_EQ(noListener->description, "no secure listener on 127.0.0.1");
}

}  // namespace
}  // namespace kestrova
