#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/viewer_presence.h"
#include "base/clock.h"
#include "base/geometry.h"
#include "base/sequence.h"
#include "control/pointer_reader.h"
#include "screen/capture_source.h"
#include "screen/h264_compressor.h"
#include "screen/jpeg_encoder.h"
#include "screen/window_services.h"

namespace kestrova {

class EncoderControls;
class Fitter;
class GrabControls;
class Hub;
class VideoFanout;
class ScreenGrab;
class Tracker;
class VideoEncoder;
class ViewSettings;

// The screen pipeline, wired to the hub: capture, JPEG and H.264 encoding,
// view tracking and window fitting, over the back-ends it is given. Lives on
// the main sequence. Without a capture source or window services it stays
// idle (whoever picked the back-ends says why).
//
// The fan-out's video links (key frames, bit rate, frame rate) point into the
// stack, are set once and never cleared: viewers' queues and the hub's
// timers on the main sequence call through them without a lock. Stop the
// phones' connections, the pool that runs them and the main sequence before
// the stack goes.
class ScreenStack final : public ViewTracking {
 public:
  struct Environment {
    std::shared_ptr<Sequence> main;
    std::shared_ptr<Hub> hub;
    // Where the pictures go and the capture geometry is kept.
    std::shared_ptr<VideoFanout> fanout;
    const Clock* clock = nullptr;
    // Where capture and H.264 encoding run; the capture source answers on
    // it. The stack ends it (by dropping it) after the capture and before
    // the encoders go.
    std::unique_ptr<Sequence> capture;
    // Where JPEG pictures are made; none: on the capture sequence.
    std::unique_ptr<Sequence> jpegSequence;
    // The back-ends, owned by the stack from now on.
    std::shared_ptr<CaptureSource> source;
    std::unique_ptr<WindowServices> windows;
    std::unique_ptr<H264CompressorFactory> h264;
    std::unique_ptr<JpegEncoder> jpeg;
    // The pointer of this display, read by the hub's opening message.
    std::shared_ptr<PointerReader> pointer;
  };

  explicit ScreenStack(Environment env);
  ~ScreenStack();

  // Tracking and capture, switched by whoever follows the viewers; nothing
  // while the stack is idle.
  void start() override;
  void stop() override;

  bool available() const { return tracker_ != nullptr; }
  Tracker* tracker() { return tracker_.get(); }
  ScreenGrab* grab() { return grab_.get(); }
  // Main sequence (any thread is safe): the frame rectangles of this
  // program's visible windows, in global display points, kept out of every
  // picture viewers receive; an empty list hides nothing. Nothing while the
  // stack is idle.
  void setHiddenRects(std::vector<Rect> rects);
  // What the viewers' view messages drive; none when the stack is idle.
  ViewSettings* viewSettings() { return viewSettings_.get(); }
  // The pointer of this display, safe from any thread; none without a
  // reader. The hub's opening message reads it through a fact set at
  // construction, so make the stack before the listeners.
  PointerReader* pointer();

 private:
  std::shared_ptr<Sequence> main_;
  std::shared_ptr<Hub> hub_;
  std::shared_ptr<VideoFanout> fanout_;
  std::unique_ptr<Sequence> capture_;
  std::unique_ptr<Sequence> jpegSequence_;
  std::unique_ptr<H264CompressorFactory> compressors_;
  std::unique_ptr<VideoEncoder> encoder_;
  std::unique_ptr<EncoderControls> encoderControls_;
  std::shared_ptr<PointerReader> pointer_;
  std::shared_ptr<CaptureSource> source_;
  std::unique_ptr<JpegEncoder> jpeg_;
  std::shared_ptr<ScreenGrab> grab_;
  std::unique_ptr<GrabControls> grabControls_;
  std::unique_ptr<WindowServices> windows_;
  std::unique_ptr<Fitter> fitter_;
  std::unique_ptr<Tracker> tracker_;
  std::unique_ptr<ViewSettings> viewSettings_;
};

}  // namespace kestrova
