#include "server/secure_bases.h"

namespace kestrova {

void SecureBases::set(const std::string& address, const std::string& base, bool redirect) {
  std::lock_guard guard(lock_);
  entries_[address] = Entry{base, redirect};
}

std::string SecureBases::redirectFor(const std::string& address) const {
  std::lock_guard guard(lock_);
  auto found = entries_.find(address);
  if (found == entries_.end() || !found->second.redirect) return "";
  return found->second.base;
}

bool SecureBases::has(const std::string& address) const {
  std::lock_guard guard(lock_);
  return entries_.count(address) != 0;
}

}  // namespace kestrova
