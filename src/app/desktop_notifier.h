#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {

// A notification for the desktop's notification service.
struct DesktopNotification {
  std::string summary;
  // Plain text unless the caller escaped it for a service that reads markup.
  std::string body;
  // Pairs of (key, label), shown as buttons by services that list "actions".
  std::vector<std::pair<std::string, std::string>> actions;
  int urgency = 1;  // 0 low, 1 normal, 2 critical
  std::string desktopEntry;
};

// The desktop's notification service (org.freedesktop.Notifications on the
// session bus). Main sequence only; every callback runs there. Without a
// service, `notify` returns 0 and nothing else happens.
class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  // What the service says it can do ("actions", "body-markup", …), asked
  // once; empty without a service.
  virtual std::vector<std::string> capabilities() = 0;
  // Shows the notification; its id, or 0 when nothing was shown.
  virtual std::uint32_t notify(const DesktopNotification& notification) = 0;
  // Takes it away; an id that is gone or 0 changes nothing.
  virtual void close(std::uint32_t id) = 0;

  // The user chose an action (its key) on notification `id`.
  std::function<void(std::uint32_t id, const std::string& key)> onAction;
};

// `text` with "&", "<" and ">" escaped, for services that read the body as
// markup: a guest's name then shows as typed.
std::string escapeNotificationMarkup(const std::string& text);

}  // namespace kestrova
