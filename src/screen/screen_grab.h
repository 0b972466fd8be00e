#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/geometry.h"
#include "base/sequence.h"
#include "screen/capture_source.h"
#include "screen/capture_target.h"
#include "screen/hidden_areas.h"
#include "screen/jpeg_encoder.h"
#include "screen/video_sink.h"

namespace kestrova {

struct PictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The output size: the picture for rectangle `r` on `display`, never
// more than `maxSide` on its longest side nor denser than the display.
PictureSize captureOutputSize(const Rect& r, const ShareableDisplay& display, double maxSide);

// Where the picture lies on screen and where its content sits, as pure
// functions of a frame.
Rect pictureInsetOf(const FrameInfo& info, int pw, int ph);
std::optional<Rect> screenAreaOf(const FrameInfo& info, const Rect& mainDisplay,
                                 const Rect& captureRect);

// Captures the main display or one window and hands each picture
// to the video encoder and, as JPEG, to the viewers that do not take video.
//
// Sequences: `show`, `stop`, `setSharp` and `setFrameRate` belong to `main`
// (called elsewhere they hop there first); frames, JPEG making and every
// `encode` run on `capture`, which must be the sequence the source delivers
// frames on. All services passed in must outlive this object. It must be
// owned by a std::shared_ptr (use `create`): completions hold it weakly and
// are dropped once it is gone.
class ScreenGrab : public std::enable_shared_from_this<ScreenGrab> {
 public:
  ScreenGrab(CaptureSource& source, JpegEncoder& jpeg, VideoSink& video, GrabSink& hub,
             Sequence& main, Sequence& capture, const Clock& clock);
  ~ScreenGrab();

  static std::shared_ptr<ScreenGrab> create(CaptureSource& source, JpegEncoder& jpeg,
                                            VideoSink& video, GrabSink& hub, Sequence& main,
                                            Sequence& capture, const Clock& clock) {
    return std::make_shared<ScreenGrab>(source, jpeg, video, hub, main, capture, clock);
  }

  // Runs the capture for `target`; an equal target keeps the stream running.
  // Asynchronous: returns before the stream has started. Failures are logged.
  void show(const CaptureTarget& target);
  void stop();
  void setFrameRate(int fps);
  // `view` is the viewer's longest picture side in device pixels, 0 if unknown.
  void setSharp(bool sharp, int view);
  // Any thread: encodes the latest picture again for a requested key frame
  // when the screen has been still.
  void resendLast();
  // Any thread: the places, in global display points, that no viewer may
  // see (this program's own windows). Every picture viewers receive, video,
  // JPEG and resent alike, is painted kHiddenGray there, clipped to the
  // picture; a rectangle left out stays covered for kHiddenLinger. A change
  // sends the last picture again, covered anew, so a still screen shows it.
  void setHiddenRects(std::vector<Rect> rects);

  // JPEG pictures are made on `jpeg` instead of the capture sequence, so
  // they do not delay the next grab and the video encode; a picture that
  // arrives while one is still being made is skipped. Set before `show`;
  // `jpeg` must outlive the grab (the grab may be released on it).
  void setJpegSequence(Sequence* jpeg) { jpegSequence_ = jpeg; }

  // Set for good once a frame with a picture arrived. Any thread.
  bool hasCaptured() const { return hasCaptured_.load(); }
  double maxSide() const { return maxSide_.load(); }
  double quality() const { return quality_.load(); }
  // Main sequence only.
  int fps() const { return fps_; }
  std::optional<CaptureTarget> target() const { return target_; }
  bool streaming() const { return stream_ != nullptr; }

 private:
  class Tap;
  struct Pending;

  void continueAfterStop(std::uint64_t g, const CaptureTarget& target);
  void continueWithContent(std::uint64_t g, const CaptureTarget& target,
                           std::optional<ShareableContent> content, const CaptureError& error);
  void continueAfterStart(std::shared_ptr<Pending> pending, std::optional<CaptureError> error);
  void failStart(std::uint64_t g, const CaptureError& error);
  void streamStoppedWithError(std::uint64_t serial, const CaptureError& error);

  // Capture sequence. `streamRect` is what the stream was asked to show.
  void handleFrame(const CaptureFrame& frame, const Rect& streamRect);
  void noteGeometry(const FrameInfo& info, int pw, int ph);
  // Capture sequence: whether a grab now would reach anyone.
  bool wantsPicture() const;
  // Encodes `picture` for the video viewers, or holds it while one is behind.
  void offerVideo(const PicturePtr& picture, double time);
  // Hands `picture` to the JPEG viewers unless one was sent too recently.
  void offerJPEG(const PicturePtr& picture, MonoTime t);
  void makeJPEG(const Picture& picture);
  // The pixels of the newest picture, with `geometry` and grabbed at
  // `grabbedAt`, that show a hidden place.
  std::vector<PixelBox> hiddenBoxes(const PictureGeometry& geometry, int width, int height,
                                    MonoTime grabbedAt);
  // `raw` painted over `boxes`, or `raw` itself when there are none.
  static PicturePtr cover(const PicturePtr& raw, const std::vector<PixelBox>& boxes);
  // The last picture as viewers may see it now.
  PicturePtr coveredLast();
  // The hidden places changed or one expired: the last picture goes out
  // again if its covering changed.
  void refreshHidden();
  double now() const;  // host media time in seconds

  CaptureSource& source_;
  JpegEncoder& jpeg_;
  VideoSink& video_;
  GrabSink& hub_;
  Sequence& main_;
  Sequence& capture_;
  const Clock& clock_;

  // Main sequence.
  std::shared_ptr<CaptureStream> stream_;
  std::uint64_t streamSerial_ = 0;  // serial of `stream_`, 0 when none
  std::uint64_t nextSerial_ = 0;
  std::optional<StreamConfig> config_;
  int fps_ = 60;
  std::optional<CaptureTarget> target_;
  std::uint64_t generation_ = 0;

  // Written on main, read on capture.
  std::atomic<double> maxSide_{1800};
  std::atomic<double> quality_{0.6};
  std::atomic<bool> hasCaptured_{false};
  Sequence* jpegSequence_ = nullptr;
  std::atomic<bool> jpegBusy_{false};
  HiddenAreas hidden_;  // thread-safe

  // Capture sequence.
  // Host media time 0 is the clock's epoch.
  MonoTime lastJPEG_{};
  // A picture that came too soon after the last JPEG, and the task that
  // offers it again. Capture sequence.
  PicturePtr jpegPending_;
  DelayedTask jpegRetry_;
  // The newest picture held back from the encoder while a video viewer is
  // behind, and the task that offers it again. Capture sequence.
  struct HeldVideo {
    PicturePtr picture;
    double time = 0;
  };
  std::optional<HeldVideo> videoHeld_;
  DelayedTask videoRetry_;
  // The last picture as grabbed, where it lies, and as last covered (the
  // same picture when nothing was covered), with the pixels painted.
  PicturePtr lastPicture_;
  PictureGeometry lastGeometry_;
  PicturePtr lastCovered_;
  std::vector<PixelBox> lastBoxes_;
  // Sends the last picture again when a left-out rectangle stops being
  // covered. Capture sequence.
  DelayedTask hiddenExpiry_;
  MonoTime lastFrameAt_{};
  long frameCount_ = 0;
  long imageCount_ = 0;
  MonoTime lastStats_{};
  std::optional<Rect> lastScreen_;  // none: the null rectangle, near nothing
  std::optional<Rect> lastInset_;
};

}  // namespace kestrova
