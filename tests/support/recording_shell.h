/*
 * Lets a test run the shell's actions and read their effects as lines in a single ShellLog, which
 * the fakes hold by reference and which must outlive them. Calls that would change pairing, the
 * hub or the update are logged without altering the state the getters return; the test sets that
 * itself. An update check also queues its callback until the test supplies an outcome.
 */
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell_actions.h"
#include "tests/support/recording_alerts.h"

namespace kestrova::test {

// The components the shell's actions change, as recording fakes writing to
// the same log as the alerts.
class RecordingPairing final : public PairingControl {
 public:
  explicit RecordingPairing(ShellLog& log) : log_(log) {}
  void decide(const std::string& id, bool allow, bool asOwner) override {
    log_.note(RecordingDecisions::decisionLine(id, allow, asOwner));
  }
  void forget(const std::string& id) override { log_.note("pairing.forget " + id); }
  void resetOwnerLink() override { log_.note("pairing.resetOwnerLink"); }
  void newCode() override { log_.note("pairing.newCode"); }

 private:
  ShellLog& log_;
};

// The hub; viewers are named by the session's name in the log.
class RecordingHub final : public HubControl {
 public:
  explicit RecordingHub(ShellLog& log) : log_(log) {}
  bool paused() const override { return isPaused; }
  // Neither pause nor resume touches `isPaused`, so paused() keeps giving the value the test set.
  void pause(const std::string& from) override { log_.note("hub.pause " + from); }
  void resume(const std::string& from) override { log_.note("hub.resume " + from); }
  std::vector<Session> sessions() const override { return sessionList; }
  void disconnect(const std::shared_ptr<WebClient>& viewer) override {
    // Stays "?" when no listed session has this client. The session is not removed from
    // `sessionList` either.
    std::string name = "?";
    for (const auto& s : sessionList) {
      if (s.client == viewer) name = s.name;
    }
    log_.note("hub.disconnect " + name);
  }
  void disconnectAll() override { log_.note("hub.disconnectAll"); }
  void broadcastDevices() override { log_.note("hub.broadcastDevices"); }

  bool isPaused = false;
  std::vector<Session> sessionList;

 private:
  ShellLog& log_;
};

// The update check; `checkNow` answers only when the test calls `finish`.
class RecordingUpdate final : public UpdateControl {
 public:
  explicit RecordingUpdate(ShellLog& log) : log_(log) {}
  std::string current() const override { return currentVersion; }
  void checkNow(std::function<void(Update::Outcome)> done) override {
    log_.note("update.checkNow");
    pending.push_back(std::move(done));
  }
  void open() override { log_.note("update.open"); }

  void finish(Update::Outcome outcome) {
    // Needs at least one waiting check, and answers the oldest. The callback leaves the queue
    // before it runs, so it may call checkNow again and the new request waits for the next finish.
    auto done = std::move(pending.front());
    pending.pop_front();
    done(std::move(outcome));
  }

  std::string currentVersion = "1.4";
  std::deque<std::function<void(Update::Outcome)>> pending;

 private:
  ShellLog& log_;
};

}  // namespace kestrova::test
