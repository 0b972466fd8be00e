#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/medium_date.h"
#include "app/settings_sources.h"
#include "base/clock.h"

namespace kestrova {

class WebClient;

// The snapshot of the whole system that the settings window shows, and the
// actions its buttons call. It computes nothing on its own: the app shell
// calls `refresh` after every relevant event and on a short timer.
//
// Main sequence only: `refresh`, every property write and every read. The
// properties are read by the window; from outside only `actions`, `note` and
// `settingPower` are written, everything else by `refresh`.
class SettingsModel {
 public:
  struct Request {
    std::string id;
    std::string name;
    bool renew = false;  // a device's daily re-check rather than a new device
  };

  struct SessionRow {
    int id = 0;  // the position in the hub's sessions when the row was made
    std::string name;
    std::string detail;
    bool sharedLink = false;
    // The viewer itself: positions shift as viewers come and go, so acting
    // on a row goes to this one. Weak: a row never keeps a closed viewer.
    std::weak_ptr<WebClient> viewer;
  };

  struct DeviceRow {
    std::string id;
    std::string name;
    bool owner = false;
    bool online = false;
    bool link = false;  // the owner's shared link rather than one device
    bool notifications = false;
    bool faceID = false;
    std::string checkIn;
    std::string added;
  };

  // Filled once by the app shell; each does nothing until then.
  struct Actions {
    std::function<void(const std::string& id, bool allow, bool asOwner)> answer =
        [](const std::string&, bool, bool) {};
    std::function<void(int index)> disconnectSession = [](int) {};
    std::function<void(const std::string& id)> forgetDevice = [](const std::string&) {};
    std::function<void()> resetLink = [] {};
    std::function<void()> newCode = [] {};
    std::function<void()> openScreen = [] {};
    std::function<void()> openAccess = [] {};
    std::function<void()> downloadUpdate = [] {};
    std::function<void()> checkUpdates = [] {};
    std::function<void()> disconnectEveryone = [] {};
    std::function<void()> stopSharing = [] {};
    std::function<void()> resumeSharing = [] {};
    std::function<void()> quit = [] {};
  };

  // The components the model reads; each must outlive the model. One left
  // unset leaves its properties at their initial values.
  struct Sources {
    const ViewerSource* viewers = nullptr;
    const RegistrySource* registry = nullptr;
    const RelaySource* relay = nullptr;
    const ReadinessSource* readiness = nullptr;
    const UpdateSource* update = nullptr;
    const SetupSource* setup = nullptr;
  };

  // `computerName` is this computer's name, empty when it has none. `clock`
  // must outlive the model; `dates` formats when devices were added.
  SettingsModel(Sources sources, const Clock& clock, const std::string& computerName,
                std::unique_ptr<MediumDate> dates = std::make_unique<MediumDate>());

  // Replaces every property that has a source, in order, then tells every
  // observer once, whether or not anything changed.
  void refresh(bool screen, bool access, const std::string& direct);

  // Adds an observer, called after each refresh on the main sequence.
  void observe(std::function<void()> onChanged);

  bool ready() const { return screenOK && accessOK; }
  int setupDone() const;
  int setupTotal() const;

  Actions actions;
  const std::string macName;
  bool relayUp = false;
  std::string code;
  MonoTime codeExpires;
  std::vector<Request> requests;
  std::vector<SessionRow> sessions;
  std::vector<DeviceRow> devices;
  bool screenOK = false;
  std::string screenProblem;
  bool accessOK = false;
  bool accessibilityBus = false;
  bool stayAwake = true;
  bool awakeHeld = false;
  std::string awakeProblem;
  bool loginItem = false;
  std::string loginItemProblem;
  std::optional<bool> autorestart;
  bool autorestartReadable = true;
  bool fileVault = false;
  bool laptop = false;
  std::string ownerLink;
  std::string directLink;
  std::string relayLink;
  std::optional<std::string> update;
  std::optional<std::string> note;
  bool phoneNotified = false;
  bool settingPower = false;
  bool paused = false;

 private:
  SessionRow sessionRow(int index, const Session& session) const;
  DeviceRow deviceRow(const PairedDevice& device, const std::vector<std::string>& online) const;

  const Sources sources_;
  const Clock& clock_;
  const std::unique_ptr<MediumDate> dates_;
  std::vector<std::function<void()>> observers_;
};

}  // namespace kestrova
