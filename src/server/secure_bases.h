#pragma once

#include <map>
#include <mutex>
#include <string>

namespace kestrova {

// The secure link of each listen address that has a TLS listener, and
// whether plain pages opened on that address are sent there. A phone only
// reaches the name it was given on the address it used: one at home that is
// not on the tailnet cannot resolve the ts.net name. Written on the main
// sequence when a TLS listener starts; read by connections on their queues.
class SecureBases {
 public:
  // `base` is "https://host:9249"; with `redirect` false the address has its
  // secure listener but plain pages there stay plain.
  void set(const std::string& address, const std::string& base, bool redirect);
  // Where plain pages opened on `address` move to, or "" when they stay.
  std::string redirectFor(const std::string& address) const;
  // Whether `address` has a secure listener at all.
  bool has(const std::string& address) const;

 private:
  struct Entry {
    std::string base;
    bool redirect = true;
  };
  mutable std::mutex lock_;
  std::map<std::string, Entry> entries_;
};

}  // namespace kestrova
