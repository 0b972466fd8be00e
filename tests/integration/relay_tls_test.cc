// The relay client over TLS to a real kestrova-relay with a certificate from
// a CA made by the test: the name "relay.test" resolves to 127.0.0.1 and
// the CA is trusted only where the case says so.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/io_runtime.h"
#include "platform/linux/transport_asio.h"
#include "tests/support/eventually.h"
#include "tests/support/relay_client.h"
#include "tests/support/relay_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_ca.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

using test::eventually;

struct TlsCase {
  const char* what;
  const char* certificateFor;  // the name in the relay's certificate
  bool fromTrustedCA;          // issued by the CA the client is given
  bool clientGetsCA;           // else the system's trust store only
  bool connects;
};

const TlsCase kCases[] = {
    {"the relay's own name from the given CA", "relay.test", true, true, true},
    {"a certificate for another name", "other.test", true, true, false},
    {"a certificate from another CA", "relay.test", false, true, false},
    {"the client without the CA", "relay.test", true, false, false},
};

// One relay and one client per case, all at once: the refused ones each
// wait out the first step of the backoff.
TEST(RelayTls, ConnectsOnlyToACertificateForItsNameFromATrustedIssuer) {
  test::TestCA trusted("Relay Test CA"), stranger("Stranger CA");
  IoRuntime io{2};
  AsioTransport transport{io.context()};
  struct Running {
    test::TempFolder folder;
    std::unique_ptr<test::RelayProcess> relay;
    std::unique_ptr<test::RelayClient> client;
  };
  std::vector<std::unique_ptr<Running>> runs;
  for (const TlsCase& c : kCases) {
    auto run = std::make_unique<Running>();
    const std::string at = run->folder.path();
    test::TestKeyPair pair = (c.fromTrustedCA ? trusted : stranger).issue(c.certificateFor);
    std::ofstream(at + "/cert.pem") << pair.certificatePem;
    std::ofstream(at + "/key.pem") << pair.privateKeyPem;
    std::ofstream(at + "/ca.pem") << trusted.certificatePem();
    run->relay = std::make_unique<test::RelayProcess>(
        at, std::vector<std::string>{"--cert", at + "/cert.pem", "--key", at + "/key.pem"});
    ASSERT_NE(run->relay->port, 0);
    RelaySocketOptions options;
    if (c.clientGetsCA) options.caFile = at + "/ca.pem";
    options.resolveAs = [](const std::string& host) { return host == "relay.test" ? "127.0.0.1" : host; };
    // No phone comes: the loopback port is never used.
    run->client = std::make_unique<test::RelayClient>(
        io, transport, test::homeAt("relay.test:" + std::to_string(run->relay->port), test::RelayProcess::kKey),
        9, options);
    runs.push_back(std::move(run));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(kCases[i].what);
    Running& run = *runs[i];
    if (kCases[i].connects) {
      EXPECT_TRUE(eventually([&] { return run.client->connected(); }));
      EXPECT_TRUE(run.relay->waitForLog("computer home connected from 127.0.0.1")) << run.relay->log();
    } else {
      // The first attempt and the one a second later both failed.
      EXPECT_TRUE(eventually([&] { return run.client->backoff() >= 4.0; }));
      EXPECT_FALSE(run.client->connected());
      EXPECT_EQ(run.relay->log().find("computer home"), std::string::npos) << run.relay->log();
    }
  }
  runs.clear();
  io.stop();
}

}  // namespace
}  // namespace kestrova
