#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/sequence.h"

namespace kestrova {

class EncoderControls;
class Fitter;
class Hub;
class PointerReader;
class ScreenGrab;
class ThreadSequence;
class Tracker;
class TurboJpegEncoder;
class VideoEncoder;
class ViewSettings;
class WindowServicesEwmh;
class X11CaptureSource;
class X11PointerReader;
class X264CompressorFactory;
class GrabControls;

// The screen pipeline on this X display, wired to the hub: capture, JPEG and
// H.264 encoding, view tracking and window fitting. Lives on the main
// sequence. When the display cannot be used it logs why and stays idle.
//
// The hub's video links (key frames, bit rate, frame rate) point into the
// stack, are set once and never cleared: viewers' queues and the hub's
// timers on the main sequence call through them without a lock. Stop the
// phones' connections, the pool that runs them and the main sequence before
// the stack goes.
class ScreenStack {
 public:
  ScreenStack(std::shared_ptr<Sequence> main, std::shared_ptr<Hub> hub, const Clock& clock);
  ~ScreenStack();

  // Follows the viewers: tracking and capture while some are connected and
  // sharing is on; stopped at once on pause, and 4 s after the last viewer
  // left otherwise, unless one comes back.
  void clientsChanged(std::size_t count, bool paused);

  bool available() const { return tracker_ != nullptr; }
  Tracker* tracker() { return tracker_.get(); }
  ScreenGrab* grab() { return grab_.get(); }
  // What the viewers' view messages drive; none when the display is unusable.
  ViewSettings* viewSettings() { return viewSettings_.get(); }
  // The pointer of this display, safe from any thread; none when the display
  // cannot be opened. The hub's opening message reads it through a fact set
  // at construction, so make the stack before the listeners.
  PointerReader* pointer();

 private:
  std::shared_ptr<Sequence> main_;
  std::shared_ptr<Hub> hub_;
  std::unique_ptr<ThreadSequence> capture_;
  std::unique_ptr<ThreadSequence> jpegThread_;
  std::unique_ptr<X264CompressorFactory> compressors_;
  std::unique_ptr<VideoEncoder> encoder_;
  std::unique_ptr<EncoderControls> encoderControls_;
  std::shared_ptr<X11PointerReader> pointer_;
  std::shared_ptr<X11CaptureSource> source_;
  std::unique_ptr<TurboJpegEncoder> jpeg_;
  std::shared_ptr<ScreenGrab> grab_;
  std::unique_ptr<GrabControls> grabControls_;
  std::unique_ptr<WindowServicesEwmh> windows_;
  std::unique_ptr<Fitter> fitter_;
  std::unique_ptr<Tracker> tracker_;
  std::unique_ptr<ViewSettings> viewSettings_;
  DelayedTask stopCapture_;
};

}  // namespace kestrova
