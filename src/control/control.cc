#include "control/control.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "base/json_members.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utf8.h"
#include "control/key_codes.h"
#include "control/typing_pieces.h"

namespace kestrova {
namespace {

using boost::json::object;
using namespace std::chrono_literals;

// The time between the down and up halves of a press, 2 ms for plain keys. `namedKey` uses 15 ms
// when the command flag is set.
constexpr auto kKeyPause = 2000us;
constexpr auto kCommandKeyPause = 15000us;
constexpr auto kLockedTypingGap = 45000us;
constexpr auto kUnlockDelay = 600ms;
constexpr std::uint16_t kReturnKey = 36;
constexpr std::uint16_t kTabKey = 48;

// Builds a bit set, so repeated names change nothing and unknown names or non-string entries are
// skipped. For example ["cmd", "shift"] gives 1 | 2 = 3. A missing or non-array "mods" means no
// modifiers.
ModifierFlags flags(const object& message) {
  ModifierFlags result = kNoFlags;
  const auto* mods = message.if_contains("mods");
  if (!mods || !mods->is_array()) return result;
  for (const auto& name : mods->get_array()) {
    if (!name.is_string()) continue;
    const auto& text = name.get_string();
    if (text == "cmd") result |= kCommandFlag;
    if (text == "shift") result |= kShiftFlag;
    if (text == "alt") result |= kOptionFlag;
    if (text == "ctrl") result |= kControlFlag;
    if (text == "super") result |= kSuperFlag;
  }
  return result;
}

// The order in which a `press` without a key presses modifiers alone; they
// come up in reverse.
constexpr std::pair<ModifierFlag, std::uint16_t> kModifierKeys[] = {
    {kControlFlag, KeyCodes::kControlKey}, {kOptionFlag, KeyCodes::kOptionKey},
    {kShiftFlag, KeyCodes::kShiftKey},     {kSuperFlag, KeyCodes::kSuperKey},
    {kCommandFlag, KeyCodes::kCommandKey},
};

// Pids and views outside the 32-bit range are as unknown as 0.
int smallInteger(std::optional<long long> value) {
  // The range is tested before the cast because narrowing could turn a bad pid into a valid one:
  // 4294967297 would become 1.
  if (!value || *value < std::numeric_limits<int>::min() ||
      *value > std::numeric_limits<int>::max()) {
    return 0;
  }
  return static_cast<int>(*value);
}

// Rounds half away from zero into the 32-bit range.
std::int32_t wheelUnits(double points) {
  const double rounded = std::round(points);
  // Both tests are negated so that NaN, which fails every ordering comparison, takes the first
  // return. The cast below then sees only values that fit; converting any other double would be
  // undefined.
  if (!(rounded > std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (!(rounded < std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

}  // namespace

std::shared_ptr<Control> Control::create(std::shared_ptr<Sequence> main,
                                         std::shared_ptr<Sequence> typing, EventPoster& poster,
                                         std::function<Rect()> captureRect, Pause pause,
                                         InputLimits limits) {
  if (!pause) pause = [](std::chrono::microseconds d) { std::this_thread::sleep_for(d); };
  // The constructor is private, so `make_shared` can't be used here.
  auto control = std::shared_ptr<Control>(
      new Control(std::move(main), poster, std::move(captureRect), std::move(pause)));
  // The queue comes second because its callback needs a weak pointer to the finished control. A
  // strong one would form a cycle, control to queue to callback to control, and neither would ever
  // be freed.
  control->queue_ = InputQueue::create(
      std::move(typing),
      [weak = std::weak_ptr<Control>(control)](InputItem& item) {
        if (auto self = weak.lock()) self->apply(item);
      },
      limits);
  return control;
}

Control::Control(std::shared_ptr<Sequence> main, EventPoster& poster,
                 std::function<Rect()> captureRect, Pause pause)
    : main_(std::move(main)),
      poster_(poster),
      captureRect_(std::move(captureRect)),
      pause_(std::move(pause)) {}

void Control::handle(ViewerMessage viewerMessage) {
  const std::string t = std::move(viewerMessage.type);
  object& message = viewerMessage.members;

  InputItem item;
  // The size of the message as it arrived is what the queue charges against its byte limit.
  item.bytes = viewerMessage.text.size();
  if (t == "move" || t == "hover" || t == "mdrag") {
    item.kind = InputItem::Kind::Motion;
  } else if (t == "key" || t == "combo" || t == "kd" || t == "ku" || t == "press") {
    item.kind = InputItem::Kind::Key;
  } else if (t == "down" || t == "up" || t == "click" || t == "double" || t == "right" ||
             t == "scroll" || t == "wheel" || t == "mdown" || t == "mup") {
    item.kind = InputItem::Kind::Other;
  } else if (t == "release") {
    // A release travels through the queue too, so keys pressed by earlier messages are down before
    // it lets go of them.
    return queue_->pushRelease();
  } else if (t == "text") {
    std::string s = member::string(message, "s").value_or("");
    // The lock state is read when the text arrives. Text for the lock screen skips the queue and
    // is typed on the main sequence with 45 ms between keys.
    if (lock_ && lock_->locked()) {
      main_->post([weak = weak_from_this(), s = std::move(s)] {
        auto self = weak.lock();
        if (self && self->lock_) self->lock_->type(s, kLockedTypingGap);
      });
      return;
    }
    queue_->pushText(typingPieces(s));
    return;
  } else {
    // Unknown types are dropped here, before they cost a task on the main sequence. A new type for
    // that sequence must be added both to this list and to `dispatchMain`.
    if (t != "unlock" && t != "viewport" && t != "prefs" && t != "restart" && t != "apps" &&
        t != "catalog" && t != "activate" && t != "quit" && t != "launch") {
      return;
    }
    main_->post([weak = weak_from_this(), message = std::move(message), t,
                 reply = std::move(viewerMessage.reply)] {
      if (auto self = weak.lock()) self->dispatchMain(message, t, reply);
    });
    return;
  }
  // Only the Motion, Key and Other kinds get here. `t` is a separate string, so it stays valid
  // after the message members are moved.
  item.type = t;
  item.message = std::move(message);
  queue_->push(std::move(item));
}

void Control::releaseAll() { queue_->pushRelease(); }

void Control::stop() {
  // Closing empties the queue, so once the interrupt cuts short the post under way, no waiting
  // item follows it.
  queue_->close();
  poster_.interrupt();
}

void Control::apply(InputItem& item) {
  switch (item.kind) {
    case InputItem::Kind::Text:
      return typePiece(item.piece);
    case InputItem::Kind::Release:
      return releaseHeld();
    default:
      // Motion, Key and Other differ only in how the queue limits them; from here on the type
      // string alone decides.
      return dispatchInput(item.message, item.type);
  }
}

void Control::dispatchInput(const object& message, const std::string& t) {
  if (t == "down") return pointer(message, MouseAction::Down, 1);
  // "move" is motion with the left button down and is posted as a drag, while "hover" is motion
  // without a button.
  if (t == "move") return pointer(message, MouseAction::Dragged, 1);
  if (t == "up") return pointer(message, MouseAction::Up, 1);
  if (t == "hover") return pointer(message, MouseAction::Moved, 1);
  if (t == "click") return click(message, false, 1);
  if (t == "double") return click(message, false, 2);
  if (t == "right") return click(message, true, 1);
  if (t == "scroll") return scroll(message);
  if (t == "wheel") return wheel(message);
  if (t == "mdown") return button(message, true);
  if (t == "mup") return button(message, false);
  if (t == "mdrag") return drag(message);
  if (t == "key") return namedKey(member::string(message, "code").value_or(""), false);
  if (t == "combo") {
    // Comparing the optional with true makes a missing "cmd" count as false.
    return namedKey(member::string(message, "key").value_or(""),
                    member::boolean(message, "cmd") == true);
  }
  if (t == "kd") return keyEvent(message, true);
  if (t == "ku") return keyEvent(message, false);
  if (t == "press") {
    // Without a key, the modifiers are the press (Super alone opens the
    // launcher on most desktops).
    const auto* code = message.if_contains("code");
    if (!code || (code->is_string() && code->get_string().empty())) {
      return modifiersAlone(flags(message));
    }
    // Both halves go through `keyEvent`, so the key enters the held set and leaves it again, and a
    // key that was already held ends up released.
    keyEvent(message, true);
    return keyEvent(message, false);
  }
}

void Control::dispatchMain(const object& message, const std::string& t,
                           const AppCommands::Reply& reply) {
  if (t == "unlock") return unlock(message);
  if (t == "viewport") return viewport(message);
  if (t == "prefs") return preferences(message);
  // The three types above check their own targets. Everything below needs `apps_`.
  if (!apps_) return;
  if (t == "restart") return apps_->restartApp();
  if (t == "apps") return apps_->requestApps();
  if (t == "catalog") return apps_->publishCatalog(reply);
  // A missing or out-of-range pid becomes 0, which the app commands ignore.
  if (t == "activate") return apps_->activate(smallInteger(member::integer(message, "pid")));
  if (t == "quit") return apps_->quit(smallInteger(member::integer(message, "pid")));
  if (t == "launch") return apps_->launch(member::string(message, "path").value_or(""));
}

// Coordinates arrive as fractions of the captured area, which is read afresh for each message.
// With an area at (100, 50) sized 800 by 600, x 0.5 and y 0.25 give (500, 200). If either is
// missing there is no point, and callers post nothing.
std::optional<Point> Control::point(const object& message) const {
  const auto x = member::number(message, "x");
  const auto y = member::number(message, "y");
  if (!x || !y) return std::nullopt;
  const Rect r = captureRect_();
  return Point{r.x + *x * r.w, r.y + *y * r.h};
}

void Control::pointer(const object& message, MouseAction action, int clickState) {
  const auto at = point(message);
  if (!at) return;
  poster_.postMouse({action, MouseButton::Left, *at, clickState, kNoFlags});
}

// A double click is a single down and up pair that carries click state 2, not two pairs.
void Control::click(const object& message, bool right, int count) {
  const auto at = point(message);
  if (!at) return;
  const MouseButton which = right ? MouseButton::Right : MouseButton::Left;
  poster_.postMouse({MouseAction::Down, which, *at, count, kNoFlags});
  poster_.postMouse({MouseAction::Up, which, *at, count, kNoFlags});
}

void Control::button(const object& message, bool down) {
  const auto at = point(message);
  if (!at) return;
  // Anything but "right", a missing "b" included, means the left button. The click count is held
  // to 1 through 3, so 0 becomes 1 and 7 becomes 3.
  const bool right = member::string(message, "b") == "right";
  const int count =
      static_cast<int>(std::clamp(member::integer(message, "n").value_or(1), 1LL, 3LL));
  poster_.postMouse({down ? MouseAction::Down : MouseAction::Up,
                     right ? MouseButton::Right : MouseButton::Left, *at, count, flags(message)});
  // `drag` reads this to choose its button and `releaseHeld` to let go of it. An up clears it
  // whichever button it names.
  heldRight_ = down ? std::optional<bool>(right) : std::nullopt;
}

void Control::drag(const object& message) {
  const auto at = point(message);
  if (!at) return;
  // With no button held, for instance after a release has reset it, the message only moves the
  // pointer.
  if (!heldRight_) {
    poster_.postMouse({MouseAction::Moved, MouseButton::Left, *at, 0, kNoFlags});
    return;
  }
  poster_.postMouse({MouseAction::Dragged, *heldRight_ ? MouseButton::Right : MouseButton::Left,
                     *at, 1, flags(message)});
}

void Control::scroll(const object& message) {
  const auto at = point(message);
  if (!at) return;
  const Rect r = captureRect_();
  // Deltas are fractions of the captured area: a dy of 0.1 on a height of 600 scrolls 60 points.
  const double vy = member::number(message, "dy").value_or(0) * r.h;
  const double vx = member::number(message, "dx").value_or(0) * r.w;
  // NaN compares false, so a scroll of nothing sensible posts nothing.
  if (!(std::fabs(vx) >= 0.5 || std::fabs(vy) >= 0.5)) return;
  // The pointer is moved first only if it is more than 2 points away: an offset of (1, 1) is about
  // 1.4 and stays, (2, 2) is about 2.8 and moves. If the position can't be read, the scroll is
  // posted without a move.
  const auto current = poster_.pointer();
  if (current && std::hypot(current->x - at->x, current->y - at->y) > 2) {
    poster_.postMouse({MouseAction::Moved, MouseButton::Left, *at, 0, kNoFlags});
  }
  poster_.postScroll({*at, wheelUnits(vy), wheelUnits(vx), kNoFlags});
}

void Control::wheel(const object& message) {
  const auto at = point(message);
  if (!at) return;
  // Unlike in `scroll`, deltas are used as they come, without scaling by the captured area, and
  // modifiers are passed on. The clamp bounds what one message can scroll.
  const double dy = std::clamp(member::number(message, "dy").value_or(0), -3000.0, 3000.0);
  const double dx = std::clamp(member::number(message, "dx").value_or(0), -3000.0, 3000.0);
  if (std::fabs(dy) < 1 && std::fabs(dx) < 1) return;
  poster_.postScroll({*at, wheelUnits(dy), wheelUnits(dx), flags(message)});
}

// Leaves the held set alone, since the key is up again before the next queued item is applied.
void Control::pressKey(std::uint16_t code, ModifierFlags keyFlags,
                       std::chrono::microseconds pause) {
  poster_.postKey({code, true, keyFlags, {}});
  pause_(pause);
  poster_.postKey({code, false, keyFlags, {}});
}

void Control::modifiersAlone(ModifierFlags pressed) {
  std::vector<std::uint16_t> keys;
  // Walking the table fixes the order whatever order the message used. Control with Shift gives
  // Control down, Shift down, a pause, Shift up, Control up.
  for (const auto& [flag, code] : kModifierKeys) {
    if (pressed & flag) keys.push_back(code);
  }
  if (keys.empty()) return;
  // Each goes down bare: a flag on a later key would press and release an
  // earlier one around it.
  for (std::uint16_t code : keys) poster_.postKey({code, true, kNoFlags, {}});
  pause_(kKeyPause);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    poster_.postKey({*it, false, kNoFlags, {}});
  }
}

void Control::namedKey(const std::string& name, bool command) {
  // Names match in any letter case, and an unknown name presses nothing.
  const auto code = KeyCodes::named(lowerCase(name));
  if (!code) return;
  pressKey(*code, command ? kCommandFlag : kNoFlags, command ? kCommandKeyPause : kKeyPause);
}

void Control::keyEvent(const object& message, bool down) {
  const auto code = member::string(message, "code");
  if (!code) return;
  // The code is tried as a DOM code first and then as a key name in lower case. Modifier keys are
  // skipped because modifiers reach this function as flags on other keys.
  auto k = KeyCodes::dom(*code);
  if (!k) k = KeyCodes::named(lowerCase(*code));
  if (!k || KeyCodes::isModifier(*k)) return;

  KeyEvent event{*k, down, flags(message), {}};
  if (down) {
    // Shift and Option don't suppress the text. A key value longer than 4 UTF-16 units, such as
    // "Escape" with 6, is left out and the key goes by its code alone.
    const auto key = member::string(message, "key");
    // A shortcut's key types nothing: the poster types a text without its
    // modifiers.
    if (!(event.flags & (kCommandFlag | kControlFlag | kSuperFlag)) && key && !key->empty() &&
        utf16Length(*key) <= 4) {
      event.text = *key;
    }
    // A second down for a held key is preceded by an up, so the poster sees a fresh press rather
    // than two downs in a row.
    if (heldKeys_.contains(*k)) poster_.postKey({*k, false, event.flags, {}});
    heldKeys_.insert(*k);
  } else {
    // The up is posted below even if the key wasn't in the held set.
    heldKeys_.erase(*k);
  }
  poster_.postKey(event);
}

void Control::releaseHeld() {
  for (std::uint16_t code : heldKeys_) poster_.postKey({code, false, kNoFlags, {}});
  heldKeys_.clear();
  if (heldRight_) {
    // A release carries no position, so the button comes up wherever the pointer is now.
    if (const auto at = poster_.pointer()) {
      poster_.postMouse({MouseAction::Up, *heldRight_ ? MouseButton::Right : MouseButton::Left, *at,
                         1, kNoFlags});
    }
    heldRight_.reset();
  }
}

void Control::typePiece(const TypingPiece& piece) {
  switch (piece.kind) {
    case TypingPiece::Kind::Return:
      return pressKey(kReturnKey, kNoFlags, kKeyPause);
    case TypingPiece::Kind::Tab:
      return pressKey(kTabKey, kNoFlags, kKeyPause);
    case TypingPiece::Kind::Text:
      // An event with text types that text whatever its key code, so the 0 has no effect on what
      // appears. Line breaks and tabs are pressed as real keys above.
      poster_.postKey({0, true, kNoFlags, piece.text});
      poster_.postKey({0, false, kNoFlags, piece.text});
      return;
  }
}

void Control::unlock(const object& message) {
  const auto password = member::string(message, "s");
  if (!password || password->empty()) return;
  if (!lock_ || !lock_->locked()) {
    logCapture("unlock ignored: the computer isn't locked");
    return;
  }
  logCapture("unlock: typing the password at the lock screen");
  lock_->wakeDisplay();
  main_->postDelayed(kUnlockDelay, [weak = weak_from_this(), password = *password]() mutable {
    auto self = weak.lock();
    if (self && self->lock_) self->lock_->unlock(password);
    if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
  });
}

void Control::viewport(const object& message) {
  if (!view_) return;
  view_->setViewport(member::number(message, "w").value_or(0),
                     member::number(message, "h").value_or(0));
  view_->tick();
}

void Control::preferences(const object& message) {
  if (!view_) return;
  // A setting missing from the message goes to its default, not to its previous value: fit on,
  // desk and sharp off.
  const bool fit = member::boolean(message, "fit").value_or(true);
  const bool desk = member::boolean(message, "desk").value_or(false);
  // This must run before `setFit`, because it compares the new value with the old one. Windows get
  // their frames back only when fitting goes from on to off.
  if (!fit && view_->fit()) view_->restoreAll();
  view_->setFit(fit);
  view_->setDesk(desk);
  const bool sharp = member::boolean(message, "sharp").value_or(false);
  int view = 0;
  if (const auto v = member::number(message, "view")) {
    // The bound of 2e9 lies below the 32-bit maximum of 2147483647, so the cast is defined. 2.7
    // becomes 2, while 5e9 or NaN gives 0.
    view = std::isfinite(*v) && std::fabs(*v) < 2e9 ? static_cast<int>(*v) : 0;
  }
  view_->setSharp(sharp, view);
  // The recomputation comes last so that it sees all the new settings.
  view_->tick();
}

}  // namespace kestrova
