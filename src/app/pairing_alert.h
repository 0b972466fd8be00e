#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/alert_presenter.h"
#include "app/desktop_notifier.h"
#include "base/sequence.h"

namespace kestrova {

// Pairing::decide, as the alerts call it.
class PairingDecisions {
 public:
  virtual ~PairingDecisions() = default;
  virtual void decide(const std::string& id, bool allow, bool asOwner) = 0;
};

// Lets the owner answer a pairing request at the computer when no owner
// device can: a sheet on the settings window, mirrored by a desktop
// notification with the same two answers. One request is asked at a time;
// a newer one replaces the sheet and leaves the older request pending, to be
// answered elsewhere or to expire.
//
// Main sequence only. Every part must outlive the alert; the pending
// timeout is cancelled when it goes.
class PairingAlert {
 public:
  // Requests expire after two minutes; the sheet declines a little before.
  static constexpr std::chrono::seconds kTimeout{115};
  static constexpr const char* kDesktopEntry = "com.orrindale.velmorin";

  struct Parts {
    PairingDecisions* pairing = nullptr;  // required
    AlertPresenter* alerts = nullptr;     // required
    WindowControl* window = nullptr;     // required
    DesktopNotifier* notifier = nullptr;  // none without a session bus
    // Whether an owner device will hear of the request anyway: a push sent
    // to it, or an owner viewing now.
    std::function<bool()> phoneNotified = [] { return false; };
    std::function<bool()> ownerOnline = [] { return false; };
  };

  PairingAlert(Sequence& main, Parts parts);
  ~PairingAlert();
  PairingAlert(const PairingAlert&) = delete;
  PairingAlert& operator=(const PairingAlert&) = delete;

  // A new request (Pairing::onRequest): asked here when nobody else is.
  void request(const std::string& id, const std::string& name, bool renew);
  // Asks the owner about request `id` from device `name`; `renew` for a
  // device's daily check.
  void askToAllow(const std::string& id, const std::string& name, bool renew);
  // Request `id` was decided somewhere (Pairing::onDecided): its sheet goes
  // away without a second decision.
  void onDecided(const std::string& id);
  // The notifier's `onAction`: "allow" and "deny" answer the sheet, "default"
  // shows the settings window. Other notifications' actions change nothing.
  void actionInvoked(std::uint32_t notification, const std::string& key);

  bool showing() const { return current_ != nullptr; }

 private:
  struct Asked;
  void ended(const std::shared_ptr<Asked>& asked, int button);
  void dismiss();

  Sequence& main_;
  const Parts parts_;
  // The request whose sheet shows now; none when no sheet shows.
  std::shared_ptr<Asked> current_;
};

}  // namespace kestrova
