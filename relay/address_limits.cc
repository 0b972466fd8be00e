/*
 * Keeps per-address counts that cap open phones and computers, limit how often phones start, block
 * registration after repeated failures and thin out logging. The counts share one table, keyed by
 * the text addressKey builds. An admit call that returns true takes a slot, which the matching
 * closed call gives back before trying to drop the entry.
 */
#include "relay/address_limits.h"

namespace kestrova::relay {
namespace {

boost::asio::ip::address unmapped(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  return address;
}

// Times are appended in clock order, so the scan stops at the first one still inside the window;
// one exactly at the limit goes.
void dropOlder(std::deque<MonoTime>& times, MonoTime limit) {
  while (!times.empty() && times.front() <= limit) times.pop_front();
}

}  // namespace

std::string addressKey(const boost::asio::ip::address& address) {
  auto a = unmapped(address);
  if (a.is_v4()) return a.to_string();
  auto bytes = a.to_v6().to_bytes();
  // Clears the low 64 bits, so 2001:db8:1:2:3:4:5:6 becomes 2001:db8:1:2::/64 and hosts in one /64
  // share their limits.
  for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

std::string addressText(const boost::asio::ip::address& address) { return unmapped(address).to_string(); }

AddressLimits::Entry& AddressLimits::entry(const std::string& key) { return entries_[key]; }

// An entry that counts nothing any more is dropped, so the table holds only
// addresses with something open or recent.
void AddressLimits::forget(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  MonoTime now = clock_.monoNow();
  dropOlder(e.phoneStarts, now - std::chrono::minutes(1));
  dropOlder(e.failures, now - kFailureWindow);
  bool logRecent = e.logged && now - e.loggedAt < std::chrono::minutes(1);
  // A running block or recent log keeps the entry, since erasing it would lift the block or allow
  // another log line early.
  if (e.phones == 0 && e.computers == 0 && e.phoneStarts.empty() && e.failures.empty() &&
      e.blockedUntil <= now && !logRecent)
    entries_.erase(it);
}

bool AddressLimits::admitPhone(const std::string& key) {
  Entry& e = entry(key);
  MonoTime now = clock_.monoNow();
  dropOlder(e.phoneStarts, now - std::chrono::minutes(1));
  // A refused start is not recorded, so retrying does not prolong the wait.
  if (e.phones >= kOpenPhones || e.phoneStarts.size() >= kPhonesPerMinute) return false;
  ++e.phones;
  e.phoneStarts.push_back(now);
  return true;
}

void AddressLimits::phoneClosed(const std::string& key) {
  Entry& e = entry(key);
  if (e.phones > 0) --e.phones;
  // Comes last because it may erase the entry that e refers to.
  forget(key);
}

bool AddressLimits::admitComputer(const std::string& key) {
  Entry& e = entry(key);
  if (e.computers >= kOpenComputers) return false;
  ++e.computers;
  return true;
}

void AddressLimits::computerClosed(const std::string& key) {
  Entry& e = entry(key);
  if (e.computers > 0) --e.computers;
  forget(key);
}

bool AddressLimits::registrationBlocked(const std::string& key) {
  auto it = entries_.find(key);
  return it != entries_.end() && it->second.blockedUntil > clock_.monoNow();
}

void AddressLimits::registrationFailed(const std::string& key) {
  Entry& e = entry(key);
  MonoTime now = clock_.monoNow();
  dropOlder(e.failures, now - kFailureWindow);
  e.failures.push_back(now);
  if (e.failures.size() >= kFailures) {
    e.blockedUntil = now + kBlockFor;
    // The block now stands on blockedUntil alone, and counting restarts from zero.
    e.failures.clear();
  }
}

bool AddressLimits::shouldLog(const std::string& key) {
  Entry& e = entry(key);
  MonoTime now = clock_.monoNow();
  if (e.logged && now - e.loggedAt < std::chrono::minutes(1)) return false;
  e.logged = true;
  e.loggedAt = now;
  return true;
}

}  // namespace kestrova::relay
