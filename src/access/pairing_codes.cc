/*
 * Runs the code and request side of pairing: a digit code is renewed on the main sequence, a
 * guest's right code or a device's renewal becomes an entry in `pending_`, and a decision, expiry
 * or a newer request from the same asker closes it. State changes happen under `lock_`, while
 * waiters, callbacks and the push hook run after it is released, so methods first gather what they
 * need in local variables. Decided entries keep their outcome for late waiters until a timer
 * removes them; expired and replaced ones are erased at once. The rotation, expiry and removal
 * timers hold weak pointers and do nothing once the registry is gone.
 */
#include <algorithm>
#include <mutex>

#include "access/pairing.h"
#include "access/text_rules.h"
#include "base/utf8.h"

namespace kestrova {
namespace {

// Decides a wait exactly once, whichever comes first: the outcome or the
// timeout. Its own lock, so it works even after the registry is gone.
struct WaitGuard {
  // Never held together with the registry's lock: waiters run, and `wait` takes this one, only
  // after that lock is released.
  std::mutex lock;
  bool done = false;
  std::function<void(const Outcome&)> completion;
  DelayedTask timeout;

  void finish(const Outcome& outcome) {
    // Moved out under the lock but run after it, so the completion may call the registry or start
    // another wait without a deadlock.
    std::function<void(const Outcome&)> run;
    {
      std::lock_guard hold(lock);
      if (done) return;
      done = true;
      timeout.cancel();
      run = std::move(completion);
    }
    run(outcome);
  }
};

}  // namespace

std::string Pairing::drawDigits() const {
  // Bytes of 250 and above are drawn again so every digit is equally likely.
  std::string digits;
  while (digits.size() < codeLength) {
    unsigned char b = 0;
    random_(&b, 1);
    // The values 0 to 249 hold each last digit 25 times; 250 to 255 would favour 0 to 5. Byte 137
    // gives '7', byte 252 is skipped.
    if (b < 250) digits.push_back(static_cast<char>('0' + b % 10));
  }
  return digits;
}

// With rotation alone, a code is current for 10 seconds and accepted as the previous one for 10
// more, so one read just before a change can still be entered.
void Pairing::newCode() {
  std::string digits = drawDigits();
  {
    std::lock_guard lock(lock_);
    // When the code was used up, this stores an empty previous code, which `equal` never accepts.
    previousCode_ = code_;
    code_ = digits;
    codeExpires_ = clock_.monoNow() + rotateEvery;
  }
  postCodeChanged(digits);
}

// Each run makes a code and schedules the next run. Cancelling first keeps a single chain of
// timers if this is called again.
void Pairing::startRotation() {
  rotation_.cancel();
  rotation_ = main_->postDelayed(rotateEvery, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->newCode();
      self->startRotation();
    }
  });
}

std::string Pairing::code() const {
  std::lock_guard lock(lock_);
  return code_;
}

MonoTime Pairing::codeExpires() const {
  std::lock_guard lock(lock_);
  return codeExpires_;
}

// Returns copies, so the push hook can use them after the lock is released.
std::vector<PushSubscription> Pairing::ownerSubscriptionsLocked() const {
  std::vector<PushSubscription> targets;
  for (const auto& d : devices_) {
    if (d.owner && d.push) targets.push_back(*d.push);
  }
  return targets;
}

// The caller must hand `ended` to `finishEnded` after releasing the lock, or the waiters of a
// replaced request are never answered.
std::string Pairing::addRequestLocked(std::shared_ptr<Request> request,
                                      std::vector<PushSubscription>& owners,
                                      std::vector<Ended>& ended) {
  // One open request per device and per peer: asking again replaces the
  // earlier request instead of queueing another one before the owner.
  for (auto it = pending_.begin(); it != pending_.end();) {
    const Request& old = *it->second;
    // A renewal is matched by token, a guest by peer. Renewals carry no `from`, so neither kind
    // replaces the other.
    bool sameAsker = request->renewToken
                         ? old.renewToken && equal(*old.renewToken, *request->renewToken)
                         : old.from && request->from && *old.from == *request->from;
    if (!old.outcome && sameAsker) {
      // Advanced first, because `endLocked` erases the entry it is given.
      auto next = std::next(it);
      ended.push_back(endLocked(it));
      it = next;
    } else {
      ++it;
    }
  }
  request->created = clock_.monoNow();
  request->serial = nextSerial_++;
  std::string id = randomToken();
  pending_[id] = std::move(request);
  owners = ownerSubscriptionsLocked();
  return id;
}

Pairing::Ended Pairing::endLocked(std::map<std::string, std::shared_ptr<Request>>::iterator found) {
  Ended ended;
  // Copied before the erase below destroys the key.
  ended.id = found->first;
  found->second->outcome = Outcome::gone();
  ended.waiters.swap(found->second->waiters);
  pending_.erase(found);
  return ended;
}

// Call without `lock_`: the waiters run right here and may call the registry again, and the mutex
// is not recursive.
void Pairing::finishEnded(std::vector<Ended> ended) {
  for (auto& e : ended) {
    for (auto& waiter : e.waiters) waiter(Outcome::gone());
    postDecided(e.id);
  }
}

void Pairing::forgetIdlePeersLocked(MonoTime now) {
  if (attempts_.size() < rememberedPeers) return;
  // A peer never locked out has the smallest possible `lockedUntil`, so it is dropped too, along
  // with its count of wrong codes.
  std::erase_if(attempts_, [now](const auto& entry) { return entry.second.lockedUntil <= now; });
}

std::variant<std::string, SubmitError> Pairing::submit(std::string_view codeText,
                                                       std::string_view nameText,
                                                       const PeerAddress& from) {
  // The name is checked first: a bad name is never a wrong code, even during
  // a lockout. Text that is not UTF-8 would make devices.json unreadable.
  std::string_view trimmed = trimSpace(nameText);
  if (trimmed.empty() || trimmed.size() > longestNameBytes || !isValidUtf8(trimmed) ||
      userPerceivedLength(trimmed) > longestName) {
    return SubmitError::BadName;
  }
  std::string name(trimmed);
  std::string digits;
  // Anything but ASCII digits is skipped, so "123 456" and "123-456" both read as 123456. Text
  // without digits ends as a wrong code, since `equal` refuses an empty string.
  for (char c : codeText) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }

  std::string id;
  std::vector<PushSubscription> owners;
  std::vector<Ended> ended;
  {
    std::unique_lock lock(lock_);
    MonoTime now = clock_.monoNow();
    auto known = attempts_.find(from);
    // Checked before the codes are compared, so during a lockout even the right code gets Locked
    // and is not used up.
    if (known != attempts_.end() && now < known->second.lockedUntil) return SubmitError::Locked;
    // Both codes are compared every time, so the time taken does not say
    // which one was close.
    const bool current = equal(digits, code_);
    const bool previous = equal(digits, previousCode_);
    bool right = current || previous;
    if (!right) {
      if (known == attempts_.end()) {
        // Runs before the new entry is added, which would otherwise be dropped as idle at once.
        forgetIdlePeersLocked(now);
        known = attempts_.emplace(from, Attempts{}).first;
      }
      Attempts& peer = known->second;
      // With a limit of 5, the first four wrong codes return WrongCode and the fifth starts the
      // lockout. The count then returns to 0, giving the peer five fresh tries after 30 seconds.
      if (++peer.failures < wrongCodesBeforeLock) return SubmitError::WrongCode;
      peer.lockedUntil = now + lockFor;
      peer.failures = 0;
      // `newCode` takes the lock itself, so it must be free by then.
      lock.unlock();
      // Rotate at once: by the time the lock ends, the code that was being
      // guessed is no longer accepted.
      newCode();
      return SubmitError::Locked;
    }
    // A right code clears the record, since only wrong codes in a row count.
    if (known != attempts_.end()) attempts_.erase(known);
    // Used up: nobody else may enter this code, even within its time.
    code_.clear();
    previousCode_.clear();
    auto request = std::make_shared<Request>();
    request->name = name;
    request->from = from;
    id = addRequestLocked(std::move(request), owners, ended);
  }
  finishEnded(std::move(ended));
  // Until a new code is made, `code` returns an empty string and nothing a guest enters matches.
  main_->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->newCode();
  });
  postRequest(id, name, false);
  if (notify) notify(std::move(owners), id, name, false);
  scheduleExpiry(id);
  return id;
}

// The token takes the place of a code here, so the current code and the wrong code counts stay
// untouched.
std::optional<std::string> Pairing::submitRenew(std::string_view token,
                                                std::optional<Passkey> passkey) {
  auto existing = device(token);
  if (!existing) return std::nullopt;
  std::string id;
  std::vector<PushSubscription> owners;
  std::vector<Ended> ended;
  {
    std::lock_guard lock(lock_);
    auto request = std::make_shared<Request>();
    request->name = existing->name;
    request->renewToken = existing->token;
    request->passkey = std::move(passkey);
    id = addRequestLocked(std::move(request), owners, ended);
  }
  finishEnded(std::move(ended));
  postRequest(id, existing->name, true);
  if (notify) notify(std::move(owners), id, existing->name, true);
  scheduleExpiry(id);
  return id;
}

// The registry is changed before any waiter runs, so a requester told Allowed finds its device
// record already there.
void Pairing::decide(const std::string& id, bool allow, bool asOwner) {
  Outcome outcome;
  std::vector<std::function<void(const Outcome&)>> waiters;
  {
    std::lock_guard lock(lock_);
    auto found = pending_.find(id);
    if (found == pending_.end() || found->second->outcome) return;
    Request& request = *found->second;
    if (!allow) {
      outcome = Outcome::denied();
    } else if (request.renewToken) {
      // The device may have been forgotten meanwhile: the answer stands,
      // but there is no record to refresh.
      if (PairedDevice* d = findLocked(*request.renewToken)) {
        if (request.passkey) {
          // Passkeys for other rpIds stay; only the one being replaced goes.
          std::erase_if(d->passkeys,
                        [&](const Passkey& p) { return p.rpId == request.passkey->rpId; });
          d->passkeys.push_back(*request.passkey);
        }
        d->verifiedAt = clock_.wallNow();
        saveLocked();
      }
      outcome = Outcome::allowed(*request.renewToken);
    } else {
      // A guest's token is made only on approval. `asOwner` matters only in this branch; a renewal
      // leaves the device's role alone.
      std::string token = randomToken();
      devices_.push_back(makeDevice(request.name, token, asOwner, clock_.wallNow()));
      saveLocked();
      outcome = Outcome::allowed(std::move(token));
    }
    // Set under the same lock that empties the waiter list, so a concurrent `wait` is either in
    // that list or finds the outcome; none falls in between.
    request.outcome = outcome;
    waiters.swap(request.waiters);
  }
  for (auto& waiter : waiters) waiter(outcome);
  postDecided(id);
  if (allow) postDevicesChanged();
  // Kept a while so a page that polls late still learns the outcome.
  background_->postDelayed(keepDecided, [weak = weak_from_this(), id] {
    if (auto self = weak.lock()) self->removeDecided(id);
  });
}

void Pairing::removeDecided(const std::string& id) {
  std::lock_guard lock(lock_);
  pending_.erase(id);
}

// The timer is not cancelled when a request is decided or replaced; `expire` then finds nothing
// open and returns.
void Pairing::scheduleExpiry(const std::string& id) {
  background_->postDelayed(requestLifetime, [weak = weak_from_this(), id] {
    if (auto self = weak.lock()) self->expire(id);
  });
}

void Pairing::expire(const std::string& id) {
  std::vector<Ended> ended;
  {
    std::lock_guard lock(lock_);
    auto found = pending_.find(id);
    if (found == pending_.end() || found->second->outcome) return;
    ended.push_back(endLocked(found));
  }
  finishEnded(std::move(ended));
}

// After a timeout the spent guard stays in the request's waiter list until the request closes;
// calling it then has no effect.
void Pairing::wait(const std::string& id, Duration timeout,
                   std::function<void(const Outcome&)> completion) {
  auto guard = std::make_shared<WaitGuard>();
  guard->completion = std::move(completion);
  {
    std::unique_lock lock(lock_);
    auto found = pending_.find(id);
    if (found == pending_.end() || found->second->outcome) {
      // Copied while the lock is held, because the entry may be erased as soon as it is released.
      Outcome now = found == pending_.end() ? Outcome::gone() : *found->second->outcome;
      lock.unlock();
      guard->finish(now);
      return;
    }
    found->second->waiters.push_back([guard](const Outcome& o) { guard->finish(o); });
  }
  DelayedTask timer =
      background_->postDelayed(timeout, [guard] { guard->finish(Outcome::pending()); });
  // The outcome or the timeout may have come since the waiter was added, when `finish` had no
  // timer to cancel. Under the guard's lock, the timer is either cancelled here or stored for
  // `finish` to cancel.
  std::lock_guard hold(guard->lock);
  if (guard->done) {
    timer.cancel();
  } else {
    guard->timeout = timer;
  }
}

std::vector<PendingRequest> Pairing::pendingRequests() const {
  // These pointers lead into `pending_` and are good only while the lock is held, which lasts
  // until the return.
  std::vector<std::pair<const Request*, std::string>> open;
  std::lock_guard lock(lock_);
  for (const auto& [id, request] : pending_) {
    if (!request->outcome) open.emplace_back(request.get(), id);
  }
  // The map is ordered by random id, so the age has to come from `created`, with `serial` settling
  // ties.
  std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) {
    if (a.first->created != b.first->created) return a.first->created < b.first->created;
    return a.first->serial < b.first->serial;
  });
  std::vector<PendingRequest> result;
  for (const auto& [request, id] : open) {
    result.push_back({id, request->name, request->renewToken.has_value()});
  }
  return result;
}

// The task owns copies of its arguments, and looks at the callback only when it runs on the main
// sequence.
void Pairing::postRequest(const std::string& id, const std::string& name, bool renew) {
  main_->post([weak = weak_from_this(), id, name, renew] {
    if (auto self = weak.lock(); self && self->onRequest) self->onRequest(id, name, renew);
  });
}

void Pairing::postCodeChanged(const std::string& code) {
  main_->post([weak = weak_from_this(), code] {
    if (auto self = weak.lock(); self && self->onCodeChanged) self->onCodeChanged(code);
  });
}

void Pairing::postDecided(const std::string& id) {
  main_->post([weak = weak_from_this(), id] {
    if (auto self = weak.lock(); self && self->onDecided) self->onDecided(id);
  });
}

}  // namespace kestrova
