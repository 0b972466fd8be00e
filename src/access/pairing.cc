/*
 * Keeps the device list in memory, with devices.json as its saved copy. `load` fills the list and
 * starts the timers, so it comes first. A change takes the lock, finds its record, edits it and
 * saves under that same lock; once the lock is released, a notice is posted to the main sequence,
 * except by dropPush. A failed save sets `unsaved_`, which a repeating background task and the
 * destructor both act on.
 */
#include "access/pairing.h"

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>

#include "access/device_file.h"
#include "access/text_rules.h"
#include "base/log.h"
#include "base/secret_file.h"
#include "base/utf8.h"

namespace kestrova {
namespace json = boost::json;

// The timers take weak_from_this, which is empty until a shared_ptr owns the object; that is why
// `load` starts them and the constructor does not.
std::shared_ptr<Pairing> Pairing::create(std::string supportDirectory,
                                         std::shared_ptr<Sequence> main,
                                         std::shared_ptr<Sequence> background, const Clock& clock,
                                         RandomSource random) {
  return std::make_shared<Pairing>(Private{}, std::move(supportDirectory), std::move(main),
                                   std::move(background), clock, std::move(random));
}

Pairing::Pairing(Private, std::string supportDirectory, std::shared_ptr<Sequence> main,
                 std::shared_ptr<Sequence> background, const Clock& clock, RandomSource random)
    : supportDirectory_(std::move(supportDirectory)),
      main_(std::move(main)),
      background_(std::move(background)),
      clock_(clock),
      random_(std::move(random)) {}

Pairing::~Pairing() {
  rotation_.cancel();
  saveRetry_.cancel();
  // A last try, so a change made while the disk was full is not lost at quit.
  std::lock_guard lock(lock_);
  if (unsaved_) saveLocked();
}

std::string Pairing::devicesPath() const { return supportDirectory_ + "/devices.json"; }

// The qualified name reaches the free function; unqualified, it would find this member, which
// takes no argument.
std::string Pairing::randomToken() const { return kestrova::randomToken(random_); }

std::string Pairing::shortID() const { return kestrova::shortID(random_); }

void Pairing::load() {
  std::error_code ignored;
  std::filesystem::create_directories(supportDirectory_, ignored);
  if (std::size_t removed = removeStaleTemporaryFiles(supportDirectory_)) {
    logSystem("Kestrova removed " + std::to_string(removed) +
              " unfinished file(s) from its support folder");
  }
  WallTime now = clock_.wallNow();
  {
    std::lock_guard lock(lock_);
    devices_.clear();
    ReadResult file = readWholeFile(devicesPath());
    // Any status other than Read or Failed leaves the list empty with nothing moved aside, and the
    // legacy token gets its turn below.
    if (file.status == ReadResult::Status::Read) {
      if (auto decoded = decodeDevices(file.content, now, random_)) {
        devices_ = std::move(*decoded);
      } else {
        keepAsideLocked("it is not a valid device list");
      }
    } else if (file.status == ReadResult::Status::Failed) {
      keepAsideLocked(file.error.c_str());
    }

    // Also true after an unreadable list was moved aside, so the legacy token can bring the owner
    // link back then too.
    if (devices_.empty()) {
      ReadResult legacy = readWholeFile(supportDirectory_ + "/token");
      if (legacy.status == ReadResult::Status::Read) {
        // Only UTF-8 text counts; anything else would also make the saved
        // devices.json unreadable.
        std::string_view token = trimSpace(legacy.content);
        // findLocked refuses shorter tokens, so a device holding one could not be found. With none
        // added, ensureOwnerLocked draws a new token.
        if (isValidUtf8(token) && codePointCount(token) >= minimumTokenLength) {
          devices_.push_back(makeDevice(std::string(ownerLinkName), std::string(token), true, now));
        }
      }
    }
    ensureOwnerLocked(now);
    // Saved even after a clean read: decodeDevices may have filled in new ids, which would
    // otherwise come out different at the next start.
    saveLocked();
  }
  newCode();
  startRotation();
  startSaveRetry();
}

bool Pairing::keepAsideLocked(const char* why) {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow().time_since_epoch()).count();
  std::string aside = devicesPath() + ".unreadable-" + std::to_string(seconds);
  std::error_code error;
  std::filesystem::rename(devicesPath(), aside, error);
  // The old list still sits at the path, and a save would replace it; the flag makes saveLocked
  // return before writing.
  if (error) {
    saveBlocked_ = true;
    logSystem(std::string("Kestrova could not read the device list (") + why +
              ") and could not move it aside (" + error.message() +
              "); changes stay in memory until it is moved");
    return false;
  }
  logSystem(std::string("Kestrova could not read the device list (") + why + "); it was kept as " +
            aside);
  return true;
}

PairedDevice Pairing::makeDevice(std::string name, std::string token, bool owner,
                                 WallTime now) const {
  PairedDevice d;
  d.id = shortID();
  d.name = std::move(name);
  d.token = std::move(token);
  d.added = now;
  d.owner = owner;
  // A new device counts as checked in: added at noon, it stays `fresh` until noon the next day.
  d.verifiedAt = now;
  return d;
}

// Goes by the `owner` flag, not the name, so an owner called something else is enough. The
// insertion shifts the other records: pointers from findLocked do not survive this call.
void Pairing::ensureOwnerLocked(WallTime now) {
  bool hasOwner =
      std::any_of(devices_.begin(), devices_.end(), [](const PairedDevice& d) { return d.owner; });
  if (!hasOwner) {
    devices_.insert(devices_.begin(),
                    makeDevice(std::string(ownerLinkName), randomToken(), true, now));
  }
}

// Writes the whole list each time, so one successful save also catches up on every change that
// earlier failures left behind.
void Pairing::saveLocked() {
  // Leaves `unsaved_` untouched, so a blocked run neither retries nor logs save failures.
  if (saveBlocked_) return;
  if (auto error = writeSecretFile(devicesPath(), encodeDevices(devices_))) {
    // Logged once per failing stretch; the retries would repeat it every 30 s.
    if (!unsaved_) {
      logSystem("Kestrova could not save the device list: " + *error +
                "; it keeps trying, the changes hold meanwhile");
    }
    unsaved_ = true;
    return;
  }
  // `unsaved_` still describes the previous save here. Two failures and then a success log two
  // lines: the first failure and the recovery.
  if (unsaved_) logSystem("Kestrova saved the device list again");
  unsaved_ = false;
}

void Pairing::retrySave() {
  std::lock_guard lock(lock_);
  if (unsaved_) saveLocked();
}

// Each delayed task runs once and then arms the next, whether or not there was anything to save.
// The weak pointer lets the object be destroyed while a task waits, which ends the chain.
void Pairing::startSaveRetry() {
  saveRetry_ = background_->postDelayed(saveRetryEvery, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->retrySave();
      self->startSaveRetry();
    }
  });
}

// The result points into `devices_`: use it only while the lock is held and before records are
// added or removed.
PairedDevice* Pairing::findLocked(std::string_view token) {
  if (codePointCount(token) < minimumTokenLength) return nullptr;
  for (auto& d : devices_) {
    if (equal(token, d.token)) return &d;
  }
  return nullptr;
}

// The shared body only reads, so dropping const changes nothing, and the caller gets a const
// pointer back.
const PairedDevice* Pairing::findLocked(std::string_view token) const {
  return const_cast<Pairing*>(this)->findLocked(token);
}

std::vector<PairedDevice> Pairing::list() const {
  std::lock_guard lock(lock_);
  return devices_;
}

std::string Pairing::ownerToken() const {
  std::lock_guard lock(lock_);
  for (const auto& d : devices_) {
    if (d.owner) return d.token;
  }
  return {};
}

std::optional<PairedDevice> Pairing::device(std::string_view token) const {
  std::lock_guard lock(lock_);
  if (const PairedDevice* d = findLocked(token)) return *d;
  return std::nullopt;
}

bool Pairing::tokenOK(std::string_view token) const { return device(token).has_value(); }

// An owner with only an "apns:" endpoint counts when `apnsConfigured` is true; one with any other
// endpoint counts either way.
bool Pairing::ownerCanBeNotified(bool apnsConfigured) const {
  std::lock_guard lock(lock_);
  return std::any_of(devices_.begin(), devices_.end(), [apnsConfigured](const PairedDevice& d) {
    return d.owner && d.push && (apnsConfigured || !d.push->endpoint.starts_with("apns:"));
  });
}

void Pairing::resetOwnerLink() {
  {
    std::lock_guard lock(lock_);
    // Found by name, not by the `owner` flag. With no such device nothing is changed or saved.
    auto link = std::find_if(devices_.begin(), devices_.end(),
                             [](const PairedDevice& d) { return d.isOwnerLink(); });
    if (link != devices_.end()) {
      link->token = randomToken();
      link->verifiedAt = clock_.wallNow();
      // What was registered under the old token goes with it. Emptying these also matters because
      // addPasskey and setNativeKey refuse to replace what is there.
      link->push.reset();
      link->passkeys.clear();
      link->nativeKey.reset();
      saveLocked();
    }
  }
  postDevicesChanged();
}

void Pairing::forget(std::string_view id) {
  {
    std::lock_guard lock(lock_);
    std::erase_if(devices_, [&](const PairedDevice& d) { return d.id == id; });
    // Done under the same lock as the removal, so no other thread sees the list without an owner.
    ensureOwnerLocked(clock_.wallNow());
    saveLocked();
  }
  postDevicesChanged();
}

// An empty `push` removes the device's subscription.
void Pairing::setPush(std::string_view token, std::optional<PushSubscription> push) {
  {
    std::lock_guard lock(lock_);
    if (PairedDevice* d = findLocked(token)) {
      d->push = std::move(push);
      saveLocked();
    }
  }
  postDevicesChanged();
}

void Pairing::dropPush(std::string_view endpoint) {
  std::lock_guard lock(lock_);
  for (auto& d : devices_) {
    if (d.push && d.push->endpoint == endpoint) d.push.reset();
  }
  saveLocked();
}

void Pairing::markVerified(std::string_view token) {
  {
    std::lock_guard lock(lock_);
    if (PairedDevice* d = findLocked(token)) {
      d->verifiedAt = clock_.wallNow();
      saveLocked();
    }
  }
  postDevicesChanged();
}

bool Pairing::addPasskey(std::string_view token, Passkey passkey) {
  bool added = false;
  {
    std::lock_guard lock(lock_);
    PairedDevice* d = findLocked(token);
    // Check and insertion share one lock, so of two simultaneous calls for the same rpId only one
    // gets true.
    if (d && std::none_of(d->passkeys.begin(), d->passkeys.end(),
                          [&](const Passkey& p) { return p.rpId == passkey.rpId; })) {
      d->passkeys.push_back(std::move(passkey));
      d->verifiedAt = clock_.wallNow();
      saveLocked();
      added = true;
    }
  }
  postDevicesChanged();
  return added;
}

bool Pairing::setNativeKey(std::string_view token, Bytes key) {
  bool set = false;
  {
    std::lock_guard lock(lock_);
    PairedDevice* d = findLocked(token);
    // The first key wins; a later call returns false and does not renew the check-in.
    if (d && !d->nativeKey) {
      d->nativeKey = std::move(key);
      d->verifiedAt = clock_.wallNow();
      saveLocked();
      set = true;
    }
  }
  postDevicesChanged();
  return set;
}

void Pairing::bumpSignCount(std::string_view token, std::string_view credentialId,
                            std::uint32_t count) {
  {
    std::lock_guard lock(lock_);
    if (PairedDevice* d = findLocked(token)) {
      auto passkey = std::find_if(d->passkeys.begin(), d->passkeys.end(),
                                  [&](const Passkey& p) { return p.credentialId == credentialId; });
      if (passkey != d->passkeys.end()) {
        passkey->signCount = count;
        // Reporting a counter also renews the check-in, so the device's day starts again.
        d->verifiedAt = clock_.wallNow();
        saveLocked();
      }
    }
  }
  postDevicesChanged();
}

std::string Pairing::listJSON(std::string_view viewerToken) const {
  // Asked before the lock: the hub takes its own lock to answer.
  std::vector<std::string> online = onlineTokens ? onlineTokens() : std::vector<std::string>{};
  // A second, separate snapshot: if the owner link is reset between the two, the online list holds
  // its old token and the device shows as offline.
  std::vector<PairedDevice> devices = list();

  auto unixSeconds = [](WallTime t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  json::array items;
  for (const auto& d : devices) {
    bool isOnline = std::any_of(online.begin(), online.end(),
                                [&](const std::string& t) { return equal(d.token, t); });
    json::object o;
    o["id"] = d.id;
    o["name"] = d.name;
    o["owner"] = d.owner;
    o["push"] = d.push.has_value();
    o["online"] = isOnline;
    o["added"] = unixSeconds(d.added);
    // Tokens are compared here but not put in the message; a viewer recognises its own entry by
    // `me`.
    o["me"] = equal(d.token, viewerToken);
    o["verified"] = unixSeconds(d.verifiedAt);
    // Either kind of key is enough: a browser passkey or the phone app's key.
    o["faceid"] = !d.passkeys.empty() || d.nativeKey.has_value();
    o["link"] = d.isOwnerLink();
    items.push_back(std::move(o));
  }
  json::object message;
  message["t"] = "devices";
  message["list"] = std::move(items);
  return json::serialize(message);
}

// Posting rather than calling lets the callback use `list` and the other operations, which take
// the non-recursive lock themselves. Nothing runs if the object is gone or no callback is set.
void Pairing::postDevicesChanged() {
  main_->post([weak = weak_from_this()] {
    if (auto self = weak.lock(); self && self->onDevicesChanged) self->onDevicesChanged();
  });
}

}  // namespace kestrova
