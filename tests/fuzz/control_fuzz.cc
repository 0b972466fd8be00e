// Viewers' input messages on arbitrary text, with every target present and
// the screen locked or not, checked for crashes and undefined behaviour.
#include <cstdint>
#include <string>

#include "control/control.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static Everything targets;
  static test::RecordingEventPoster poster;
  poster.events.clear();
  // Only the lowest bit counts: 0x02 leaves the screen unlocked, 0x03 locks it.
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
  control->setLockScreen(&targets);
  test::sendText(*control, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  main->drain();
  // Comes after the drain, so the message's posted work has already run; the second drain then
  // runs whatever the release posts.
  control->releaseAll();
  main->drain();
  return 0;
}
