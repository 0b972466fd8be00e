#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/sequence.h"
#include "screen/capture_source.h"

namespace kestrova {

// The capture source on X11: MIT-SHM grabs of the root window
// on the capture sequence, paced to at most `fps` a second and made only when
// XDamage reported a change since the last grab, so a still screen costs one
// idle frame a second and nothing else. A window target is its frame cropped
// from the root image (no XComposite: covering windows show). Pictures are
// scaled to the stream's output size with libyuv; alpha is not meaningful.
// Each frame carries content rect = the whole picture, bounding rect = the
// captured rectangle in global points, scale factor 1. Global points are
// root pixels, as for the window services and posted input. The main display
// is the RandR primary output (wherever it lies in the root), else the whole
// root window; the screen area is the whole root window.
//
// The source has its own xcb connection; a thread of its own waits for
// damage events and schedules grabs on `capture`. `showsCursor` is not
// drawn (ScreenGrab never asks for it).
class X11CaptureSource final : public CaptureSource {
 public:
  struct Options {
    std::string display;  // empty: $DISPLAY
    // A still screen sends one idle frame (no picture) this often.
    std::chrono::milliseconds idleInterval{1000};
  };

  // `capture` must outlive the source and every stream made from it. No value
  // (and `error` set) when the display cannot be opened or lacks MIT-SHM or
  // DAMAGE.
  static std::shared_ptr<X11CaptureSource> open(Sequence& capture, const Options& options,
                                                std::string* error);
  ~X11CaptureSource() override;

  // Answers on the capture sequence.
  void getShareableContent(ContentDone done) override;
  std::uint32_t mainDisplayId() const override;
  Rect mainDisplayBounds() const override;
  Created createStream(const CaptureFilter& filter, const StreamConfig& config,
                       std::shared_ptr<CaptureStreamOutput> output) override;

  struct State;
  explicit X11CaptureSource(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrova
