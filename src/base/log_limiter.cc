/*
 * Decides under a lock whether a line may pass, from the time its kind last passed and the count
 * dropped since.
 */
#include "base/log_limiter.h"

namespace kestrova {

std::optional<std::string> LogLimiter::admit(const std::string& kind, std::string line) {
  MonoTime now = clock_.monoNow();
  std::size_t dropped = 0;
  {
    std::lock_guard guard(lock_);
    // Kinds may name peers; forget the quiet ones before they pile up.
    if (kinds_.size() >= kMaxKinds) {
      std::erase_if(kinds_,
                    [now](const auto& entry) { return now - entry.second.lastAt >= kWindow; });
    }
    auto [it, fresh] = kinds_.try_emplace(kind);
    // Dropped lines leave lastAt alone: after a line at 0 s, those at 4 s and 9 s are dropped and
    // one at 10 s passes with a count of 2.
    if (!fresh && now - it->second.lastAt < kWindow) {
      ++it->second.dropped;
      return std::nullopt;
    }
    dropped = it->second.dropped;
    it->second = Kind{now, 0};
  }
  if (dropped > 0) line += " (" + std::to_string(dropped) + " more not logged)";
  return line;
}

}  // namespace kestrova
