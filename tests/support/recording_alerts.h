#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/alert_presenter.h"
#include "app/desktop_notifier.h"
#include "app/pairing_alert.h"

namespace kestrova::test {

// The alerts and what answers them, as recording fakes. Every call goes, as one line, to
// the shared `calls` list, so a test reads what happened and in which order.
struct ShellLog {
  std::vector<std::string> calls;
  void note(std::string line) { calls.push_back(std::move(line)); }
};

// The alerts and the settings window. Modal alerts are answered from
// `answers` (the cancelling button when it is empty); sheets wait until the
// test answers them or the code ends them.
class RecordingAlerts final : public AlertPresenter, public WindowControl {
 public:
  struct Shown {
    Alert alert;
    bool sheet = false;
    std::optional<int> answer;  // the button it ended with
    std::function<void(int)> ended;
  };

  explicit RecordingAlerts(ShellLog& log) : log_(log) {}

  int run(const Alert& alert) override {
    log_.note("alert " + alert.message);
    auto shown = std::make_shared<Shown>();
    shown->alert = alert;
    all.push_back(shown);
    if (duringRun) duringRun();
    int button = alert.cancel;
    if (!answers.empty()) {
      button = answers.front();
      answers.pop_front();
    }
    shown->answer = button;
    return button;
  }

  std::shared_ptr<AlertSheet> sheet(const Alert& alert, std::function<void(int)> ended) override {
    log_.note("sheet " + alert.message);
    auto shown = std::make_shared<Shown>();
    shown->alert = alert;
    shown->sheet = true;
    shown->ended = std::move(ended);
    all.push_back(shown);
    return std::make_shared<Sheet>(*this, shown);
  }

  // The user presses `button` on sheet `index`.
  void answer(std::size_t index, int button) { finish(all.at(index), button, "answered"); }

  // Sheets still showing.
  int showingSheets() const {
    int n = 0;
    for (const auto& shown : all) n += shown->sheet && !shown->answer ? 1 : 0;
    return n;
  }

  bool exists() const override { return windowExists; }
  void show() override { log_.note("window.show"); }
  void raiseForAttention() override { log_.note("window.attention"); }

  std::vector<std::shared_ptr<Shown>> all;
  std::deque<int> answers;
  // Runs while a modal alert shows, as the event loop would.
  std::function<void()> duringRun;
  bool windowExists = true;

 private:
  class Sheet final : public AlertSheet {
   public:
    Sheet(RecordingAlerts& owner, std::shared_ptr<Shown> shown)
        : owner_(owner), shown_(std::move(shown)) {}
    void end(int button) override { owner_.finish(shown_, button, "ended"); }

   private:
    RecordingAlerts& owner_;
    std::shared_ptr<Shown> shown_;
  };

  void finish(const std::shared_ptr<Shown>& shown, int button, const char* how) {
    if (shown->answer) return;
    shown->answer = button;
    log_.note(std::string("sheet ") + how + " " + std::to_string(button));
    shown->ended(button);
  }

  ShellLog& log_;
};

// The desktop's notification service.
class RecordingNotifier final : public DesktopNotifier {
 public:
  explicit RecordingNotifier(ShellLog& log) : log_(log) {}

  std::vector<std::string> capabilities() override { return serverCapabilities; }
  std::uint32_t notify(const DesktopNotification& notification) override {
    shown.push_back(notification);
    log_.note("notify " + std::to_string(nextID));
    return nextID++;
  }
  void close(std::uint32_t id) override { log_.note("notification.close " + std::to_string(id)); }

  std::vector<std::string> serverCapabilities = {"actions", "body"};
  std::vector<DesktopNotification> shown;
  std::uint32_t nextID = 7;

 private:
  ShellLog& log_;
};

// Pairing's decisions.
class RecordingDecisions final : public PairingDecisions {
 public:
  explicit RecordingDecisions(ShellLog& log) : log_(log) {}
  void decide(const std::string& id, bool allow, bool asOwner) override {
    log_.note(decisionLine(id, allow, asOwner));
  }

  static std::string decisionLine(const std::string& id, bool allow, bool asOwner) {
    return "pairing.decide " + id + (allow ? " allow" : " deny") + (asOwner ? " owner" : "");
  }

 private:
  ShellLog& log_;
};

}  // namespace kestrova::test
