// Viewers' input messages on arbitrary text, with every target present and
// the screen locked or not, checked for crashes and undefined behaviour.
// Part of the inputs run with a locked screen whose text and unlock go to
// the real lock-screen typing (key lists built by grapheme from the text
// over a small layout, typed by the key typer without pauses).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/control.h"
#include "control/key_typer.h"
#include "control/lock_screen_typing.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/recording_event_poster.h"
#include "tests/support/viewer_text.h"

namespace {

using namespace kestrova;

// Each run builds a fresh Control, gives it one viewer message and drains the sequence. Byte 0
// picks the lock state and the remaining bytes are the message text. One object stands behind the
// three interfaces Control is given; it ignores commands and answers only from its two flags.
// Nothing is compared afterwards, so a run fails only by crashing or tripping a sanitizer.
class Everything final : public ViewSettings, public AppCommands, public LockScreen {
 public:
  void setViewport(double, double) override {}
  bool fit() const override { return fit_; }
  void setFit(bool on) override { fit_ = on; }
  void setDesk(bool) override {}
  void restoreAll() override {}
  void setSharp(bool, int) override {}
  void tick() override {}
  void restartApp() override {}
  void requestApps() override {}
  void publishCatalog(Reply) override {}
  void activate(int) override {}
  void quit(int) override {}
  void launch(const std::string&) override {}
  bool locked() const override { return locked_; }
  void type(const std::string&, std::chrono::microseconds) override {}
  void unlock(const std::string&) override {}
  void wakeDisplay() override {}

  bool fit_ = true;
  bool locked_ = false;
};

// A few keys of a German-like layout, a dead key and a control character
// among them.
class SmallLayout final : public KeyboardLayout {
 public:
  std::string sourceId() override { return "small"; }
  std::string character(std::uint16_t, bool) override { return {}; }
  std::vector<KeymapKey> activeKeys() override {
    return {{10, "1", "!"},   {24, "q", "Q"}, {29, "z", "Z"},           {34, "\u00fc", "\u00dc"},
            {36, "\r", "\r"}, {47, "", ""},   {48, "\u00e4", "\u00c4"}, {65, " ", " "}};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static Everything targets;
  static test::RecordingEventPoster poster;
  poster.events.clear();
  targets.locked_ = data[0] & 1;
  auto main = std::make_shared<fuzz::InlineSequence>();
  auto control = Control::create(
      main, main, poster,
      [] {
        return Rect{0, 0, 1920, 1080};
      },
      [](std::chrono::microseconds) {});
  control->setView(&targets);
  control->setApps(&targets);
  static SmallLayout layout;
  std::shared_ptr<KeyTyper> typer;
  std::unique_ptr<LockScreenTyping> screen;
  if (data[0] & 2) {
    KeyTyper::Parts parts;
    parts.typing = main;
    parts.poster = &poster;
    parts.stillLocked = [flag = data[0]] { return (flag & 4) == 0; };
    parts.pause = [](std::chrono::microseconds) {};
    typer = KeyTyper::create(parts);
    LockScreenTyping::Parts lock;
    lock.lockedNow = [] { return true; };
    lock.layout = &layout;
    lock.typer = typer;
    screen = std::make_unique<LockScreenTyping>(lock);
    control->setLockScreen(screen.get());
  } else {
    control->setLockScreen(&targets);
  }
  test::sendText(*control, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  main->drain();
  control->releaseAll();
  main->drain();
  if (typer) typer->stop();
  return 0;
}
