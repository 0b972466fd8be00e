#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "access/paired_device.h"
#include "access/pairing_request.h"
#include "access/peer_address.h"
#include "access/token.h"
#include "base/clock.h"
#include "base/sequence.h"

namespace kestrova {

// The devices that may use this computer, and the pairing codes and requests that
// admit new ones.
//
// One instance lives for the whole run, owned by a shared_ptr (timers hold
// it weakly). Any operation may be called from any sequence: one lock guards
// all state and is never held while calling out. The `on…` callbacks run on
// the main sequence; waiters and completions run where stated below.
// Set every callback and hook before `load`; they are not changed later.
class Pairing : public std::enable_shared_from_this<Pairing> {
  struct Private {};

 public:
  static constexpr std::chrono::seconds rotateEvery{10};
  static constexpr std::size_t codeLength = 6;
  static constexpr std::size_t longestName = 60;
  // However it is drawn, a name of 60 characters takes at most this many
  // bytes: joiners and marks cannot pile up behind one visible character.
  static constexpr std::size_t longestNameBytes = 240;
  static constexpr int wrongCodesBeforeLock = 5;
  static constexpr std::chrono::seconds lockFor{30};
  static constexpr std::chrono::seconds requestLifetime{120};
  static constexpr std::chrono::seconds keepDecided{60};
  // While devices.json cannot be written, saving is tried again this often.
  static constexpr std::chrono::seconds saveRetryEvery{30};
  // Peers with wrong codes remembered at most; beyond, those not locked out
  // are forgotten so that many addresses cannot grow memory without bound.
  static constexpr std::size_t rememberedPeers = 1024;

  // `supportDirectory` holds devices.json and the legacy token file. `main`
  // runs the code rotation and the `on…` callbacks; `background` runs request
  // expiry, the removal of decided requests and wait timeouts. The clock's
  // wall time dates the records; its monotonic time drives codes, lockout
  // and requests. `clock` must outlive the instance.
  static std::shared_ptr<Pairing> create(std::string supportDirectory,
                                         std::shared_ptr<Sequence> main,
                                         std::shared_ptr<Sequence> background, const Clock& clock,
                                         RandomSource random = systemRandom());
  Pairing(Private, std::string supportDirectory, std::shared_ptr<Sequence> main,
          std::shared_ptr<Sequence> background, const Clock& clock, RandomSource random);
  ~Pairing();

  Pairing(const Pairing&) = delete;
  Pairing& operator=(const Pairing&) = delete;

  // ---- Devices ----

  // Removes the temporary files that writes cut short left in the support
  // folder, reads the registry (or the legacy token file), makes sure an
  // owner device exists, saves, makes the first code and starts rotating it.
  // Call once on the main sequence, before any listener starts. A
  // devices.json that cannot be read is renamed aside
  // ("devices.json.unreadable-<unix seconds>") first, so the save never
  // overwrites it.
  void load();

  const std::string& supportDirectory() const { return supportDirectory_; }
  std::string randomToken() const;
  std::string shortID() const;

  std::vector<PairedDevice> list() const;
  // The first owner device's token; empty when there is none.
  std::string ownerToken() const;
  // The first device whose token equals `token`; tokens shorter than 16
  // characters find nothing.
  std::optional<PairedDevice> device(std::string_view token) const;
  bool tokenOK(std::string_view token) const;
  // Some owner device has a push subscription that something sends to: an
  // iPhone app's ("apns:" endpoints) only when `apnsConfigured`.
  bool ownerCanBeNotified(bool apnsConfigured) const;

  // Every operation below that changes a record saves before it returns.
  // Unless stated, it then posts `onDevicesChanged`, even when nothing
  // matched. A save that fails leaves the change in memory; it is logged
  // once and the list is saved again at every later change and every
  // `saveRetryEvery` (on `background`) until a save succeeds.

  // New token for the owner link device; its check-in state is cleared.
  void resetOwnerLink();
  // Removes the devices with this id; an owner link is remade if no owner is
  // left.
  void forget(std::string_view id);
  void setPush(std::string_view token, std::optional<PushSubscription> push);
  // Clears every subscription with this endpoint. Does not notify.
  void dropPush(std::string_view endpoint);
  void markVerified(std::string_view token);
  // Gives the device its first passkey for the passkey's rpId. False, and
  // nothing changes, when the device has one for that rpId already:
  // replacing it takes the owner's approval (`submitRenew` with the
  // passkey), or when no device has this token.
  bool addPasskey(std::string_view token, Passkey passkey);
  // Gives the device its phone app key. A key once set is never replaced
  // here (only `resetOwnerLink` and `forget` clear it): false, and nothing
  // changes, when the device has one, or when no device has this token.
  bool setNativeKey(std::string_view token, Bytes key);
  // Stores the counter as reported; nothing changes when no passkey of the
  // device has this credential id.
  void bumpSignCount(std::string_view token, std::string_view credentialId, std::uint32_t count);

  // The `devices` message for the viewer holding `viewerToken`. Asks
  // `onlineTokens` before taking the lock.
  std::string listJSON(std::string_view viewerToken) const;

  // ---- Codes and requests ----

  // Replaces the code (the current one stays accepted as the previous one)
  // and posts `onCodeChanged`.
  void newCode();
  std::string code() const;
  MonoTime codeExpires() const;

  // A guest's code and name, sent from `from`. On success the id of the new
  // request, which the owner is told about; the code is then used up. Wrong
  // codes are counted, and lock out, per peer: one peer cannot lock out
  // another. A peer has one open request at a time: a new one ends the
  // peer's earlier undecided request as expiry would (its waiters get Gone,
  // `onDecided` is posted).
  std::variant<std::string, SubmitError> submit(std::string_view code, std::string_view name,
                                                const PeerAddress& from);
  // A device asking to keep access without a passkey; none when the token
  // finds no device. With `passkey`, a device asking to replace its passkey
  // for the passkey's rpId: allowing the request also stores it. A device
  // has one open request at a time: a new one ends its earlier undecided one
  // as expiry would.
  std::optional<std::string> submitRenew(std::string_view token,
                                         std::optional<Passkey> passkey = std::nullopt);
  // Ignored for unknown or already decided requests. Waiters run on the
  // calling sequence after the lock is released.
  void decide(const std::string& id, bool allow, bool asOwner);
  // Calls `completion` exactly once: at once with a stored outcome (or Gone),
  // else with the decision or expiry when it comes (on that caller's
  // sequence), or with Pending on `background` after `timeout`.
  void wait(const std::string& id, Duration timeout,
            std::function<void(const Outcome&)> completion);
  // Undecided requests, oldest first.
  std::vector<PendingRequest> pendingRequests() const;

  // ---- Callbacks (main sequence) ----
  std::function<void()> onDevicesChanged;
  std::function<void(const std::string& id, const std::string& name, bool renew)> onRequest;
  std::function<void(const std::string& code)> onCodeChanged;
  std::function<void(const std::string& id)> onDecided;

  // ---- Other components, called without the lock ----
  // The tokens of the viewers connected now (the hub's `onlineTokens`).
  std::function<std::vector<std::string>()> onlineTokens;
  // Push notification of a new request to the owner devices' subscriptions
  // (the push sender's `notify`); runs on the submitting sequence.
  std::function<void(std::vector<PushSubscription> targets, const std::string& id,
                     const std::string& name, bool renew)>
      notify;

 private:
  std::string devicesPath() const;
  // All *Locked members expect `lock_` held.
  PairedDevice* findLocked(std::string_view token);
  const PairedDevice* findLocked(std::string_view token) const;
  PairedDevice makeDevice(std::string name, std::string token, bool owner, WallTime now) const;
  void ensureOwnerLocked(WallTime now);
  void saveLocked();
  void retrySave();
  void startSaveRetry();
  bool keepAsideLocked(const char* why);
  std::vector<PushSubscription> ownerSubscriptionsLocked() const;

  std::string drawDigits() const;
  void startRotation();
  void scheduleExpiry(const std::string& id);
  void expire(const std::string& id);
  void removeDecided(const std::string& id);
  // Stores a new request; the undecided one it replaces (same peer, or same
  // device for a renewal) is ended and returned, for the caller to finish
  // once the lock is released.
  struct Ended {
    std::string id;
    std::vector<std::function<void(const Outcome&)>> waiters;
  };
  std::string addRequestLocked(std::shared_ptr<Request> request,
                               std::vector<PushSubscription>& owners, std::vector<Ended>& ended);
  Ended endLocked(std::map<std::string, std::shared_ptr<Request>>::iterator found);
  void finishEnded(std::vector<Ended> ended);
  void forgetIdlePeersLocked(MonoTime now);

  void postDevicesChanged();
  void postRequest(const std::string& id, const std::string& name, bool renew);
  void postCodeChanged(const std::string& code);
  void postDecided(const std::string& id);

  const std::string supportDirectory_;
  const std::shared_ptr<Sequence> main_;
  const std::shared_ptr<Sequence> background_;
  const Clock& clock_;
  const RandomSource random_;

  mutable std::mutex lock_;
  std::vector<PairedDevice> devices_;
  // Set when an unreadable devices.json could not be moved aside: it must
  // not be overwritten, so this run keeps the registry in memory only.
  bool saveBlocked_ = false;
  // The last save failed: the file is behind the registry in memory.
  bool unsaved_ = false;

  std::string code_;
  std::string previousCode_;
  MonoTime codeExpires_{};
  // Wrong codes in a row and lockout, per peer.
  struct Attempts {
    int failures = 0;
    MonoTime lockedUntil = MonoTime::min();
  };
  std::map<PeerAddress, Attempts> attempts_;
  std::map<std::string, std::shared_ptr<Request>> pending_;
  std::uint64_t nextSerial_ = 0;

  DelayedTask rotation_;   // main sequence only
  DelayedTask saveRetry_;  // set by `load`, then only on `background`
};

}  // namespace kestrova
