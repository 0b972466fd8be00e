#include "app/screen_stack.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "app/video_controls.h"
#include "base/thread_sequence.h"
#include "control/control_targets.h"
#include "screen/fitter.h"
#include "screen/grabber.h"
#include "screen/screen_grab.h"
#include "screen/tracker.h"
#include "screen/video_encoder.h"
#include "server/hub.h"

namespace kestrova {

using namespace std::chrono_literals;

// The capture as the tracker and rate control drive it. The frame rate is
// mirrored in an atomic because decode reports read it on viewer queues.
class GrabControls final : public Grabber, public CaptureControl {
 public:
  explicit GrabControls(ScreenGrab& grab) : grab_(grab) {}
  void show(const CaptureTarget& target) override { grab_.show(target); }
  void stop() override { grab_.stop(); }
  void resendLast() override { grab_.resendLast(); }
  int frameRate() const override { return fps_.load(); }
  void setFrameRate(int fps) override {
    fps_ = fps;
    grab_.setFrameRate(fps);
  }

 private:
  ScreenGrab& grab_;
  std::atomic<int> fps_{60};
};

// The view messages' targets: the tracker, the fitter and the capture.
class TrackerViewSettings final : public ViewSettings {
 public:
  TrackerViewSettings(Tracker& tracker, Fitter& fitter, ScreenGrab& grab)
      : tracker_(tracker), fitter_(fitter), grab_(grab) {}
  void setViewport(double width, double height) override { fitter_.setViewport(width, height); }
  bool fit() const override { return tracker_.fit(); }
  void setFit(bool on) override { tracker_.setFit(on); }
  void setDesk(bool on) override { tracker_.setDesk(on); }
  void restoreAll() override { fitter_.restoreAll(); }
  void setSharp(bool sharp, int view) override { grab_.setSharp(sharp, view); }
  void tick() override { tracker_.tick(); }

 private:
  Tracker& tracker_;
  Fitter& fitter_;
  ScreenGrab& grab_;
};

ScreenStack::ScreenStack(Environment env)
    : main_(std::move(env.main)),
      hub_(std::move(env.hub)),
      fanout_(std::move(env.fanout)),
      capture_(std::move(env.capture)),
      jpegSequence_(std::move(env.jpegSequence)),
      compressors_(std::move(env.h264)),
      pointer_(std::move(env.pointer)),
      source_(std::move(env.source)),
      jpeg_(std::move(env.jpeg)),
      windows_(std::move(env.windows)) {
  if (pointer_) {
    // Read on the viewer's queue. The fact keeps the reader alive; the
    // fan-out holds the hub, so it is held weakly here or neither would go.
    hub_->facts.cursor = [reader = pointer_, weak = std::weak_ptr<VideoFanout>(fanout_)] {
      auto fanout = weak.lock();
      return cursorNorm(reader->pointer(), fanout ? fanout->captureRect() : Rect{});
    };
  }
  if (!capture_ || !source_ || !windows_ || !compressors_ || !jpeg_) return;
  const Clock& clock = *env.clock;
  encoder_ = std::make_unique<VideoEncoder>(*compressors_, *fanout_, clock);
  encoderControls_ = std::make_unique<EncoderControls>(*encoder_);
  grab_ = ScreenGrab::create(*source_, *jpeg_, *encoder_, *fanout_, *main_, *capture_, clock);
  grab_->setJpegSequence(jpegSequence_.get());
  grabControls_ = std::make_unique<GrabControls>(*grab_);
  fanout_->setCaptureRect(source_->mainDisplayBounds());
  fanout_->setVideoSources(encoderControls_.get(), grabControls_.get());
  fitter_ = std::make_unique<Fitter>(*windows_, *windows_);
  tracker_ = std::make_unique<Tracker>(*main_, *grabControls_, *fitter_, *windows_, *windows_,
                                       static_cast<int>(getpid()));
  viewSettings_ = std::make_unique<TrackerViewSettings>(*tracker_, *fitter_, *grab_);
}

ScreenStack::~ScreenStack() {
  if (tracker_) tracker_->stop();
  if (fitter_) fitter_->restoreAll();
  if (grab_) grab_->stop();
  // The capture thread may be in the middle of a frame that reads the source
  // and posts to the JPEG sequence: it finishes that frame now and runs
  // nothing more, while posting to it stays safe until it is dropped.
  if (auto* thread = dynamic_cast<ThreadSequence*>(capture_.get())) thread->stop();
  // Tear down from the top: nothing may post to the capture thread once it
  // is gone, and nothing on it may outlive what it uses.
  viewSettings_.reset();
  tracker_.reset();
  grabControls_.reset();
  grab_.reset();
  jpegSequence_.reset();
  source_.reset();
  capture_.reset();
}

PointerReader* ScreenStack::pointer() { return pointer_.get(); }

void ScreenStack::setHiddenRects(std::vector<Rect> rects) {
  if (grab_) grab_->setHiddenRects(std::move(rects));
}

void ScreenStack::start() {
  if (tracker_) tracker_->start();
}

void ScreenStack::stop() {
  if (tracker_) tracker_->stop();
}

}  // namespace kestrova
