#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include "base/clock.h"

namespace kestrova::relay {

// The unit the limits count: an IPv4 address (IPv4-mapped IPv6 included) or
// an IPv6 /64.
std::string addressKey(const boost::asio::ip::address& address);

// The phone's address as the computer is told it: IPv6 without brackets,
// mapped IPv4 as IPv4.
std::string addressText(const boost::asio::ip::address& address);

// Counts of connections and failures per address key. One thread; `clock`
// must outlive it.
class AddressLimits {
 public:
  static constexpr std::size_t kOpenPhones = 32;
  static constexpr std::size_t kPhonesPerMinute = 120;
  static constexpr std::size_t kOpenComputers = 16;
  static constexpr std::size_t kFailures = 10;
  static constexpr std::chrono::minutes kFailureWindow{10};
  static constexpr std::chrono::minutes kBlockFor{10};

  explicit AddressLimits(const Clock& clock) : clock_(clock) {}

  // True and counted when a new phone connection is within the limits; the
  // caller then calls `phoneClosed` once.
  bool admitPhone(const std::string& key);
  void phoneClosed(const std::string& key);
  bool admitComputer(const std::string& key);
  void computerClosed(const std::string& key);

  // Registrations from an address with too many recent failures are refused.
  bool registrationBlocked(const std::string& key);
  void registrationFailed(const std::string& key);

  // True at most once a minute per address: whether to log a limit hit.
  bool shouldLog(const std::string& key);

 private:
  struct Entry {
    std::size_t phones = 0;
    std::size_t computers = 0;
    std::deque<MonoTime> phoneStarts;
    std::deque<MonoTime> failures;
    MonoTime blockedUntil{};
    MonoTime loggedAt{};
    bool logged = false;
  };
  Entry& entry(const std::string& key);
  void forget(const std::string& key);

  const Clock& clock_;
  std::map<std::string, Entry> entries_;
};

}  // namespace kestrova::relay
