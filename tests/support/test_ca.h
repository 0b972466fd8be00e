#pragma once

#include <string>

namespace kestrova::test {

struct TestKeyPair {
  std::string certificatePem;  // the leaf; the CA is not appended
  std::string privateKeyPem;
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

 private:
  struct Keys;
  Keys* keys_;
  std::string certificatePem_;
};

}  // namespace kestrova::test
