#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kestrova::test {

struct TestKeyPair {
  std::string certificatePem;  // the leaf; the CA is not appended
  std::string privateKeyPem;
};

// What a leaf says beyond being issued by the CA.
struct LeafOptions {
  // subjectAltName as OpenSSL's configuration writes it, for example
  // "DNS:desk.home.test,IP:10.0.0.1"; the common name is its first entry.
  std::string subjectAltName;
  long serial = 2;
  // Unset: from a minute ago to an hour from now.
  std::optional<std::chrono::system_clock::time_point> notBefore;
  std::optional<std::chrono::system_clock::time_point> notAfter;
};

// A certificate authority made fresh with OpenSSL for one test: P-256, valid
// for an hour. Leaves it issues name one DNS host in subjectAltName, so a
// client that checks names can tell the right host from another.
class TestCA {
 public:
  explicit TestCA(const std::string& name = "Kestrova Test CA");
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  const std::string& certificatePem() const { return certificatePem_; }
  TestKeyPair issue(const std::string& host) const;
  TestKeyPair issue(const LeafOptions& options) const;

 private:
  struct Keys;
  Keys* keys_;
  std::string certificatePem_;
};

}  // namespace kestrova::test
