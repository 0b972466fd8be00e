#include "control/key_typer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

#include "base/log.h"

namespace kestrova {

std::shared_ptr<KeyTyper> KeyTyper::create(Parts parts) {
  return std::shared_ptr<KeyTyper>(new KeyTyper(std::move(parts)));
}

KeyTyper::KeyTyper(Parts parts) : parts_(std::move(parts)) {}

bool KeyTyper::add(Kind kind, std::vector<LockStep> steps) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || steps.empty() || waitingSteps_ + steps.size() > kMaxWaitingSteps) {
      wipe(steps);
      return false;
    }
    waitingSteps_ += steps.size();
    waiting_.push_back({kind, std::move(steps)});
  }
  parts_.typing->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->runNext();
  });
  return true;
}

void KeyTyper::drop() {
  std::deque<Request> dropped;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    dropped.swap(waiting_);
    waitingSteps_ = 0;
  }
  wake_.notify_all();
  for (Request& request : dropped) wipe(request.steps);
}

void KeyTyper::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  drop();
}

std::size_t KeyTyper::waitingSteps() const {
  std::lock_guard lock(mutex_);
  return waitingSteps_;
}

// One task per queued request; a drop leaves tasks that find nothing.
void KeyTyper::runNext() {
  Request request;
  unsigned generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return;
    request = std::move(waiting_.front());
    waiting_.pop_front();
    waitingSteps_ -= request.steps.size();
    generation = generation_;
  }
  if (!run(request, generation) && request.kind == Kind::Unlock && current(generation)) {
    logCapture("unlock: the computer is no longer locked, stopped typing");
  }
  releaseHeld();
  wipe(request.steps);
}

bool KeyTyper::run(const Request& request, unsigned generation) {
  for (const LockStep& step : request.steps) {
    if (!current(generation)) return false;
    switch (step.kind) {
      case LockStep::Kind::Check:
        if (!parts_.stillLocked || !parts_.stillLocked()) return false;
        break;
      case LockStep::Kind::Pause:
        pause(step.pause, generation);
        break;
      case LockStep::Kind::Down:
      case LockStep::Kind::Up:
        post(step.key, step.kind == LockStep::Kind::Down);
        break;
    }
  }
  return true;
}

bool KeyTyper::current(unsigned generation) const {
  std::lock_guard lock(mutex_);
  return !stopped_ && generation_ == generation;
}

void KeyTyper::pause(std::chrono::microseconds duration, unsigned generation) {
  if (parts_.pause) return parts_.pause(duration);
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, duration, [&] { return stopped_ || generation_ != generation; });
}

void KeyTyper::post(LockKey key, bool down) {
  KeyEvent event;
  event.down = down;
  if (key.space == LockKey::Space::X) {
    event.keymapKey = key.code;
  } else {
    event.code = static_cast<std::uint16_t>(key.code);
  }
  parts_.poster->postKey(event);
  const auto found = std::find(held_.begin(), held_.end(), key);
  if (down && found == held_.end()) held_.push_back(key);
  if (!down && found != held_.end()) held_.erase(found);
}

void KeyTyper::releaseHeld() {
  while (!held_.empty()) post(held_.back(), false);
}

void KeyTyper::wipe(std::vector<LockStep>& steps) {
  if (!steps.empty()) OPENSSL_cleanse(steps.data(), steps.size() * sizeof(LockStep));
  steps.clear();
}

}  // namespace kestrova
