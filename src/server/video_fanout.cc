/*
 * Passes encoder packets and JPEG pictures on to the viewers and feeds their backlog back into bit
 * rate and frame rate. Each broadcast asks the viewer list afresh, so viewers can come, go or
 * switch kind between two packets. Work on the capture is posted to the main sequence with a weak
 * pointer, so a waiting task neither keeps the fan-out alive nor touches it once gone.
 * Configuration, decode and geometry state each have their own lock, released before anything is
 * sent.
 */
#include "server/video_fanout.h"

#include <chrono>
#include <cmath>

#include "base/log.h"
#include "server/viewer_messages.h"

namespace kestrova {

using namespace std::chrono_literals;

VideoFanout::VideoFanout(std::shared_ptr<const ViewerList> viewers, std::shared_ptr<Sequence> main,
                         const Clock& clock)
    : viewers_(std::move(viewers)), main_(std::move(main)), decodeLog_(clock) {}

void VideoFanout::setVideoSources(EncoderControl* encoder, CaptureControl* capture) {
  encoder_ = encoder;
  capture_ = capture;
}

// Splits the upgraded viewers by kind: true gives those that take video, false those that take
// JPEG, so no viewer is in both lists.
std::vector<std::shared_ptr<WebClient>> VideoFanout::upgraded(bool video) const {
  std::vector<std::shared_ptr<WebClient>> out;
  for (auto& viewer : viewers_->viewers()) {
    if (viewer->upgraded.load() && viewer->stream().wantsVideo() == video) {
      // viewers() returns its own vector, so its pointers can be moved out without touching the
      // hub's list.
      out.push_back(std::move(viewer));
    }
  }
  return out;
}

void VideoFanout::viewerAdded() {
  std::weak_ptr<VideoFanout> weak = weak_from_this();
  main_->post([weak] {
    auto self = weak.lock();
    if (self && self->capture_) self->capture_->resendLast();
  });
}

void VideoFanout::broadcastVideo(Bytes packet, bool key) {
  for (const auto& viewer : upgraded(true)) viewer->stream().offerVideo(packet, key);
}

void VideoFanout::broadcastFrame(Bytes jpeg) {
  for (const auto& viewer : upgraded(false)) viewer->stream().offerFrame(jpeg);
}

bool VideoFanout::wantsVideo() const { return !upgraded(true).empty(); }

bool VideoFanout::wantsJPEG() const { return !upgraded(false).empty(); }

// One viewer that is not ready makes this false. With no video viewers it is true, so it does not
// tell whether anyone is watching; wantsVideo does.
bool VideoFanout::videoReady() const {
  for (const auto& viewer : upgraded(true)) {
    if (!viewer->stream().videoReady()) return false;
  }
  return true;
}

void VideoFanout::setVideoConfig(const std::string& vcfg) {
  {
    std::lock_guard guard(configLock_);
    // Kept for viewers that turn video on later; setVideo sends it to them.
    videoConfig_ = vcfg;
  }
  for (const auto& viewer : upgraded(true)) viewer->sendText(vcfg);
}

void VideoFanout::setVideo(const std::shared_ptr<WebClient>& viewer, bool on) {
  std::string config;
  {
    std::lock_guard guard(configLock_);
    config = videoConfig_;
  }
  // A viewer whose video queue overflows needs a key frame to go on.
  std::weak_ptr<VideoFanout> weak = weak_from_this();
  viewer->stream().setVideo(on, [weak] {
    if (auto self = weak.lock()) self->requestKeyFrame();
  });
  if (!on) return;
  // Empty until the encoder has reported a configuration. It is sent before the key frame is
  // requested, since a decoder must be set up before it can use one.
  if (!config.empty()) viewer->sendText(config);
  requestKeyFrame();
}

void VideoFanout::ack(const std::shared_ptr<WebClient>& viewer) { viewer->stream().ack(); }

void VideoFanout::keyFrameWanted(const std::shared_ptr<WebClient>& viewer) {
  // The old queue goes first, so that the new key frame is not dropped along with it.
  viewer->stream().resetVideo();
  requestKeyFrame();
}

// Safe to call without an encoder or capture; the missing half is skipped. Each call posts its own
// resend.
void VideoFanout::requestKeyFrame() {
  if (encoder_) encoder_->requestKeyFrame();
  std::weak_ptr<VideoFanout> weak = weak_from_this();
  main_->postDelayed(150ms, [weak] {
    auto self = weak.lock();
    if (self && self->capture_) self->capture_->resendLast();
  });
}

void VideoFanout::startRateControl() {
  if (rateTimer_.valid()) return;
  std::weak_ptr<VideoFanout> weak = weak_from_this();
  rateTimer_ = main_->postDelayed(250ms, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->adjustRate();
    // startRateControl returns early while the handle is valid, so it is cleared before the next
    // tick is armed. Ticks are armed one at a time, after the work, and cannot overlap.
    self->rateTimer_ = DelayedTask();
    self->startRateControl();
  });
}

void VideoFanout::adjustRate() {
  std::optional<double> worst;
  for (const auto& viewer : upgraded(true)) {
    // The slowest viewer decides, as all share one encoder: delays of 0.08 and 0.30 s give 0.30.
    // Without any measured delay worst stays empty, which the rule can tell from zero.
    if (auto delay = viewer->stream().videoDelay()) worst = std::max(worst.value_or(0.0), *delay);
  }
  if (!encoder_) return;
  auto step = bitrate_.tick(worst, encoder_->currentRate());
  if (!step) return;
  encoder_->setCap(step->cap);
  if (step->down) {
    // Reads *worst, so a step down must come with a measured delay. The cap is read back because
    // the encoder may have limited it: 0.42 s and 2500000 bit/s log as 420 ms and 2500 kbps.
    logCapture("video backlog " + std::to_string(static_cast<long long>(*worst * 1000)) +
               " ms, bitrate down to " + std::to_string(encoder_->currentCap() / 1000) + " kbps");
  } else {
    logCapture("video clear, bitrate up to " + std::to_string(encoder_->currentCap() / 1000) +
               " kbps");
  }
}

void VideoFanout::noteDecode(long long queueMax, long long decodeMax) {
  std::optional<FrameRateRule::Change> change;
  {
    std::lock_guard guard(decodeLock_);
    // Without a capture the rule works from 60 frames per second.
    change = frameRate_.report(queueMax, decodeMax, capture_ ? capture_->frameRate() : 60);
  }
  if (!change) return;
  std::string line = change->down
                         ? "viewer decode backlog " + std::to_string(queueMax) +
                               ", frame rate down to " + std::to_string(change->fps)
                         : "viewer decode clear, frame rate up to " + std::to_string(change->fps);
  // Pages report as often as they like; the log hears of it now and then.
  if (auto admitted = decodeLog_.admit("decode", line)) logCapture(*admitted);
  std::weak_ptr<VideoFanout> weak = weak_from_this();
  // Reports arrive on viewers' queues, but the capture's rate may be set only on the main
  // sequence.
  main_->post([weak, fps = change->fps] {
    auto self = weak.lock();
    if (self && self->capture_) self->capture_->setFrameRate(fps);
  });
}

Rect VideoFanout::captureRect() const {
  std::lock_guard guard(geometryLock_);
  return captureRect_;
}

void VideoFanout::setCaptureRect(const Rect& rect) {
  std::lock_guard guard(geometryLock_);
  captureRect_ = rect;
}

Rect VideoFanout::pictureInset() const {
  std::lock_guard guard(geometryLock_);
  return pictureInset_;
}

void VideoFanout::setPictureInset(const Rect& rect) {
  {
    std::lock_guard guard(geometryLock_);
    pictureInset_ = rect;
  }
  // Built once and sent to video and JPEG viewers alike, hence the full list and not upgraded().
  const std::string text = ViewerMessages::inset(rect);
  for (const auto& viewer : viewers_->viewers()) {
    if (viewer->upgraded.load()) viewer->sendText(text);
  }
}

}  // namespace kestrova
