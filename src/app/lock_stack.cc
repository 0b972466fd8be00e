/*
 * Connects the screen lock's watcher to the hub, the view tracker and lock-screen typing. The
 * constructor builds the watch and, when control, poster and typing sequence are all present, the
 * typer and the typing screen on top of it; `start` then installs the hooks that report the lock.
 * Lock changes pass through `changed` to the viewers and the tracker. Without a lock state no
 * watch is made, and the other methods have almost nothing to do.
 */
#include "app/lock_stack.h"

#include "control/control.h"
#include "control/key_typer.h"
#include "control/lock_screen_typing.h"
#include "control/lock_watch.h"
#include "screen/tracker.h"
#include "server/hub.h"

namespace kestrova {

LockStack::LockStack(Environment env) : env_(std::move(env)) {
  if (!env_.state) return;
  // Held weakly so that the watch does not keep the hub alive; once the hub is gone it counts no
  // viewers and no pause.
  std::weak_ptr<Hub> weakHub = env_.hub;
  LockWatch::Parts parts;
  parts.viewerCount = [weakHub] {
    auto hub = weakHub.lock();
    return hub ? hub->clientCount() : 0;
  };
  parts.paused = [weakHub] {
    auto hub = weakHub.lock();
    return hub && hub->paused();
  };
  parts.wakeDisplay = env_.wakeDisplay;
  parts.pretendLocked = env_.pretendLocked;
  watch_ = std::make_unique<LockWatch>(*env_.main, *env_.state, parts);

  if (env_.control && env_.poster && env_.typing) {
    KeyTyper::Parts typing;
    typing.typing = env_.typing;
    typing.poster = env_.poster;
    LockState* query = env_.query.get();
    LockWatch* watch = watch_.get();
    // Without a query of its own the thread trusts the last state seen.
    typing.stillLocked = [query, watch] { return query ? query->query() : watch->lockedNow(); };
    typer_ = KeyTyper::create(typing);
    LockScreenTyping::Parts lock;
    lock.lockedNow = [watch] { return watch->lockedNow(); };
    lock.layout = env_.layout.get();
    lock.typer = typer_;
    lock.wakeDisplay = env_.wakeDisplay;
    screen_ = std::make_unique<LockScreenTyping>(lock);
    env_.control->setLockScreen(screen_.get());
  }
}

LockStack::~LockStack() {
  // Typing ends first, then the hooks are cleared: they hold bare pointers to the watch and the
  // typing screen, which are destroyed right after this body.
  stop();
  if (env_.control && screen_) env_.control->setLockScreen(nullptr);
  if (env_.tracker) env_.tracker->locked = nullptr;
  if (env_.hub) env_.hub->facts.locked = nullptr;
}

void LockStack::start() {
  if (!watch_) return;
  LockWatch* watch = watch_.get();
  if (env_.tracker) env_.tracker->locked = [watch] { return watch->locked(); };
  env_.hub->facts.locked = [watch] { return watch->reportedNow(); };
  // Set before the watch starts, so that a change found at once already has its receiver.
  watch_->onChange = [this](bool locked) { changed(locked); };
  watch_->start();
}

void LockStack::viewersChanged() {
  if (!watch_) return;
  watch_->updateKeepAwake();
  if (screen_ && (env_.hub->clientCount() == 0 || env_.hub->paused())) screen_->dropTyping();
}

void LockStack::stop() {
  if (typer_) typer_->stop();
}

bool LockStack::locked() const { return watch_ && watch_->locked(); }

void LockStack::changed(bool locked) {
  env_.hub->broadcastText(locked ? R"({"t":"lock","locked":true})"
                                 : R"({"t":"lock","locked":false})");
  // A tracker at rest ticks when viewers start it; a tick now would start
  // capturing for nobody.
  if (env_.tracker && env_.tracker->running()) env_.tracker->tick();
}

}  // namespace kestrova
