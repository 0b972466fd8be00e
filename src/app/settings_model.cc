/*
 * Gathers the state of the program into plain properties and turns times and flags into the texts
 * a window can show. A refresh copies from the sources, builds session and device rows through two
 * helpers, derives the links and then calls the observers. Sources are optional pointers, so reads
 * are guarded and most properties keep their last value when a source is unset. The setup counts
 * are worked out from the stored properties when asked for, so they reflect the latest refresh.
 */
#include "app/settings_model.h"

#include <algorithm>
#include <chrono>

namespace kestrova {
namespace {

using std::chrono::duration_cast;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// How long a viewer has been connected, in whole minutes.
std::string connectedFor(WallTime since, WallTime now) {
  // The cast drops the fraction, so 59 seconds gives 0 and reads "just now". So does a negative
  // span, which appears when the wall clock was set back after the viewer connected.
  auto m = duration_cast<minutes>(now - since).count();
  if (m < 1) return "just now";
  if (m <= 59) return std::to_string(m) + " min";
  // 135 minutes reads "2 h 15 min".
  return std::to_string(m / 60) + " h " + std::to_string(m % 60) + " min";
}

// When the device has to prove itself again.
std::string checkInText(WallTime verifiedAt, WallTime now) {
  auto r = verifiedAt + verifyEvery - now;
  if (r <= r.zero()) return "Check-in due";
  // Strictly more than an hour, so the hour count is at least 1: 7,199 seconds left reads "1 h",
  // while exactly 3,600 reads "60 min".
  if (r > seconds(3600))
    return "Check-in in " + std::to_string(duration_cast<hours>(r).count()) + " h";
  // The last minute would round down to 0; the floor keeps it at "1 min" until the time is really
  // up.
  auto m = std::max<long long>(1, duration_cast<minutes>(r).count());
  return "Check-in in " + std::to_string(m) + " min";
}

// A link without its key: what guests open.
std::string withoutKey(const std::string& link) { return link.substr(0, link.find("?k=")); }

}  // namespace

// The code's expiry starts at the present moment, so the empty code shown before the first refresh
// does not look valid for a time. It reads the clock parameter because the clock member is
// declared later and is not bound yet.
SettingsModel::SettingsModel(Sources sources, const Clock& clock, const std::string& computerName,
                             std::unique_ptr<MediumDate> dates)
    : macName(computerName.empty() ? "This computer" : computerName),
      codeExpires(clock.monoNow()),
      sources_(sources),
      clock_(clock),
      dates_(std::move(dates)) {}

void SettingsModel::observe(std::function<void()> onChanged) {
  observers_.push_back(std::move(onChanged));
}

void SettingsModel::refresh(bool screen, bool access, const std::string& direct) {
  const RegistrySource* registry = sources_.registry;
  const ViewerSource* viewers = sources_.viewers;
  std::optional<ReadinessFacts> power;
  // Readiness and setup are each asked once and kept, so the fields copied from them further down
  // come from a single reading.
  if (sources_.readiness) power = sources_.readiness->readiness();
  std::optional<SetupFacts> setup;
  if (sources_.setup) setup = sources_.setup->setup();

  if (sources_.relay) relayUp = sources_.relay->connected();
  if (registry) {
    code = registry->code();
    codeExpires = registry->codeExpires();
    requests.clear();
    for (const auto& r : registry->pendingRequests()) requests.push_back({r.id, r.name, r.renew});
  }
  if (viewers) {
    sessions.clear();
    auto all = viewers->sessions();
    // The index becomes the row's id, so rows must stay in the order of the sessions returned
    // here.
    for (std::size_t i = 0; i < all.size(); ++i) {
      sessions.push_back(sessionRow(static_cast<int>(i), all[i]));
    }
  }
  if (registry) {
    // Fetched once for all the rows. Without a viewer source the list is empty and every device
    // shows as offline.
    auto online = viewers ? viewers->onlineTokens() : std::vector<std::string>();
    devices.clear();
    for (const auto& device : registry->devices()) devices.push_back(deviceRow(device, online));
  }
  screenOK = screen;
  if (setup) screenProblem = setup->screenProblem;
  accessOK = access;
  if (setup) accessibilityBus = setup->accessibilityBus;
  if (power) {
    stayAwake = power->stayAwake;
    awakeHeld = power->awakeHeld;
    awakeProblem = power->awakeProblem;
  }
  if (setup) {
    loginItem = setup->loginItem;
    loginItemProblem = setup->loginItemProblem;
  }
  if (power) {
    autorestart = power->autorestart;
    autorestartReadable = power->autorestartReadable;
    fileVault = power->fileVault;
    laptop = power->hasBattery;
  }
  // Without a relay host the direct link is the only one there is; guests
  // get it without the owner's key.
  std::string relayURL = sources_.relay ? sources_.relay->publicURL() : std::string();
  // With a relay but no registry there is no owner token to add, so the owner link keeps its
  // earlier value.
  if (relayURL.empty()) {
    ownerLink = direct;
  } else if (registry) {
    ownerLink = relayURL + "?k=" + registry->ownerToken();
  }
  directLink = direct;
  // The key is cut at "?k=": "host/?k=abc" becomes "host/". A link without that marker passes
  // through whole.
  relayLink = relayURL.empty() ? withoutKey(direct) : relayURL;
  if (sources_.update) update = sources_.update->availableVersion();
  phoneNotified = registry && registry->ownerCanBeNotified();
  if (viewers) paused = viewers->paused();

  // Runs last so that observers see the finished snapshot. An observer must not add another one
  // from here, as growing the list could invalidate this loop.
  for (const auto& observer : observers_) observer();
}

SettingsModel::SessionRow SettingsModel::sessionRow(int index, const Session& session) const {
  SessionRow row;
  row.id = index;
  row.name = session.name;
  // A guest connected through the relay for five minutes reads "Guest · away, via relay · 5 min".
  row.detail = std::string(session.owner ? "Owner" : "Guest") + " \u00b7 " +
               (session.viaRelay ? "away, via relay" : "at home") + " \u00b7 " +
               connectedFor(session.since, clock_.wallNow());
  row.sharedLink = session.sharedLink;
  row.viewer = session.client;
  return row;
}

SettingsModel::DeviceRow SettingsModel::deviceRow(const PairedDevice& device,
                                                  const std::vector<std::string>& online) const {
  DeviceRow row;
  row.id = device.id;
  row.owner = device.owner;
  row.link = device.isOwnerLink();
  row.name = row.link ? "Your own devices (shared link)" : device.name;
  // Matched by token, not by id, because the online list holds tokens.
  row.online = std::find(online.begin(), online.end(), device.token) != online.end();
  row.notifications = device.push.has_value();
  row.faceID = !device.passkeys.empty() || device.nativeKey.has_value();
  row.checkIn = checkInText(device.verifiedAt, clock_.wallNow());
  row.added = dates_->format(device.added);
  return row;
}

// Adds up five flags as 0 or 1. An unreadable autorestart adds nothing, so the result cannot
// exceed the total of 4 used in that case.
int SettingsModel::setupDone() const {
  // Keeping awake counts only when the inhibitor really holds, and the login
  // item only when it was really written: the count says what is true.
  return int(screenOK) + int(accessOK) + int(stayAwake && awakeHeld) + int(loginItem) +
         int(autorestartReadable && autorestart.value_or(false));
}

int SettingsModel::setupTotal() const {
  // Where autorestart cannot be read there is nothing to do about it, so it
  // is not counted as a step left.
  return autorestartReadable ? 5 : 4;
}

}  // namespace kestrova
