#include "screen/screen_grab.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/log.h"

namespace kestrova {

namespace {

using namespace std::chrono_literals;

// Intervals are compared on the monotonic clock's integer ticks, so that
// "at least 48 ms" holds at exactly 48 ms.
constexpr auto kStatsInterval = 30s;         // between statistics lines
constexpr auto kJPEGInterval = 48ms;         // at most one JPEG this often
constexpr auto kVideoRetry = 4ms;            // a held video picture looks again this often
constexpr std::size_t kJPEGLimit = 850'000;  // bigger JPEGs are made again at…
constexpr double kJPEGFallbackQuality = 0.35;
constexpr auto kResendAfter = 120ms;  // a still screen: no picture for this long

bool near(const Rect& a, const Rect& b, double slack) {
  return std::abs(a.x - b.x) < slack && std::abs(a.y - b.y) < slack &&
         std::abs(a.w - b.w) < slack && std::abs(a.h - b.h) < slack;
}

bool intersects(const Rect& a, const Rect& b) {
  return a.w > 0 && a.h > 0 && b.w > 0 && b.h > 0 && a.x < b.x + b.w && b.x < a.x + a.w &&
         a.y < b.y + b.h && b.y < a.y + a.h;
}

// The part of `a` inside `b`; none when they do not overlap.
std::optional<Rect> overlap(const Rect& a, const Rect& b) {
  double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  double x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

const char* boolText(bool b) { return b ? "true" : "false"; }

}  // namespace

PictureSize captureOutputSize(const Rect& r, const ShareableDisplay& display, double maxSide) {
  double longest = std::max(r.w, r.h);
  double fit = longest > 1 ? maxSide / longest : maxSide;
  double pixelWidth = display.pixelWidth > 0 ? display.pixelWidth : display.bounds.w;
  double backing = pixelWidth / std::max(display.bounds.w, 1.0);
  if (!(backing >= 1)) backing = 1;  // also NaN
  double scale = std::min(fit, backing);
  long nw = std::lround(r.w * scale / 2);
  long nh = std::lround(r.h * scale / 2);
  return {static_cast<int>(std::max(2L, 2 * nw)), static_cast<int>(std::max(2L, 2 * nh))};
}

Rect pictureInsetOf(const FrameInfo& info, int pw, int ph) {
  Rect inset{0, 0, 1, 1};
  if (!info.contentRect) return inset;
  const Rect& c = *info.contentRect;
  if (pw > 2 && ph > 2 && c.w > 2 && c.h > 2 && c.x >= -1 && c.y >= -1 && c.x + c.w <= pw + 1 &&
      c.y + c.h <= ph + 1 && c.w * c.h > double(pw) * double(ph) * 0.5) {
    inset = {c.x / pw, c.y / ph, c.w / pw, c.h / ph};
  }
  return inset;
}

std::optional<Rect> screenAreaOf(const FrameInfo& info, const Rect& m, const Rect& k) {
  if (!info.boundingRect) return std::nullopt;
  const Rect& b = *info.boundingRect;
  double f = info.scaleFactor.value_or(1.0);
  Rect scaled = f > 1.01 ? Rect{b.x / f, b.y / f, b.w / f, b.h / f} : b;
  for (const Rect& r : {b, scaled}) {
    if (r.w > 80 && r.h > 80 && intersects(r, m) && r.w <= m.w * 1.08 && r.h <= m.h * 1.08 &&
        near(r, k, 80)) {
      return r;
    }
  }
  return std::nullopt;
}

// The stream's output: forwards to the grab while it lives, and names the
// stream by its serial so that an old stream's error is told apart.
class ScreenGrab::Tap final : public CaptureStreamOutput {
 public:
  Tap(std::weak_ptr<ScreenGrab> grab, std::uint64_t serial, Rect rect)
      : grab_(std::move(grab)), serial_(serial), rect_(rect) {}

  void streamFrame(const CaptureFrame& frame) override {
    if (auto grab = grab_.lock()) grab->handleFrame(frame, rect_);
  }
  bool wantsPicture() override {
    auto grab = grab_.lock();
    return !grab || grab->wantsPicture();
  }
  void streamStopped(const CaptureError& error) override {
    if (auto grab = grab_.lock()) grab->streamStoppedWithError(serial_, error);
  }

 private:
  std::weak_ptr<ScreenGrab> grab_;
  std::uint64_t serial_;
  // Known with the first frame, unlike the hub's capture rectangle, which
  // the main sequence sets once the start completes.
  Rect rect_;
};

// A start in progress, carried from one wait to the next.
struct ScreenGrab::Pending {
  std::uint64_t generation = 0;
  std::uint64_t serial = 0;
  std::shared_ptr<CaptureStream> stream;
  StreamConfig config;
  Rect rect;
};

ScreenGrab::ScreenGrab(CaptureSource& source, JpegEncoder& jpeg, VideoSink& video, GrabSink& hub,
                       Sequence& main, Sequence& capture, const Clock& clock)
    : source_(source),
      jpeg_(jpeg),
      video_(video),
      hub_(hub),
      main_(main),
      capture_(capture),
      clock_(clock),
      hidden_(clock) {}

ScreenGrab::~ScreenGrab() {
  if (stream_) stream_->stop([](std::optional<CaptureError>) {});
}

double ScreenGrab::now() const {
  return std::chrono::duration<double>(clock_.monoNow().time_since_epoch()).count();
}

// ---- main sequence ----

void ScreenGrab::show(const CaptureTarget& target) {
  if (!main_.isCurrent()) {
    main_.post([weak = weak_from_this(), target] {
      if (auto self = weak.lock()) self->show(target);
    });
    return;
  }
  if (target_ && *target_ == target) return;
  target_ = target;
  std::uint64_t g = ++generation_;
  if (!stream_) {
    continueAfterStop(g, target);
    return;
  }
  std::shared_ptr<CaptureStream> old = std::move(stream_);
  stream_.reset();
  streamSerial_ = 0;
  // A stop error is ignored: the new stream starts regardless.
  old->stop([weak = weak_from_this(), &main = main_, g, target, old](std::optional<CaptureError>) {
    main.post([weak, g, target] {
      if (auto self = weak.lock()) self->continueAfterStop(g, target);
    });
  });
}

void ScreenGrab::continueAfterStop(std::uint64_t g, const CaptureTarget& target) {
  if (generation_ != g) return;
  source_.getShareableContent([weak = weak_from_this(), &main = main_, g, target](
                                  std::optional<ShareableContent> content, CaptureError error) {
    main.post([weak, g, target, content = std::move(content), error = std::move(error)]() mutable {
      if (auto self = weak.lock()) self->continueWithContent(g, target, std::move(content), error);
    });
  });
}

void ScreenGrab::failStart(std::uint64_t g, const CaptureError& error) {
  logSystem("Kestrova capture failed: " + error.description);
  if (generation_ == g) target_.reset();  // the next show tries again
}

void ScreenGrab::continueWithContent(std::uint64_t g, const CaptureTarget& target,
                                     std::optional<ShareableContent> content,
                                     const CaptureError& error) {
  if (!content) {
    failStart(g, error);
    return;
  }
  if (generation_ != g) return;
  if (content->displays.empty()) return;
  const ShareableDisplay* display = &content->displays.front();
  for (const auto& d : content->displays) {
    if (d.id == source_.mainDisplayId()) {
      display = &d;
      break;
    }
  }

  CaptureFilter filter;
  filter.display = *display;
  Rect rect = target.rect;
  if (target.kind == CaptureTarget::Kind::Window) {
    auto it = std::find_if(content->windows.begin(), content->windows.end(),
                           [&](const ShareableWindow& w) { return w.id == target.window; });
    // Where only part of the window can be pictured, that part is the
    // picture and the area taps map onto, so neither is stretched.
    std::optional<Rect> visible = rect;
    if (it != content->windows.end() && content->screenArea) {
      visible = overlap(rect, *content->screenArea);
    }
    if (it != content->windows.end() && visible) {
      filter.kind = CaptureFilter::Kind::Window;
      filter.window = *it;
      rect = *visible;
    } else {
      rect = display->bounds;  // not on screen: the whole display
    }
  }

  PictureSize size = captureOutputSize(rect, *display, maxSide_.load());
  StreamConfig config;
  config.width = size.width;
  config.height = size.height;
  config.fps = fps_;
  config.showsCursor = false;
  config.queueDepth = 4;
  config.ignoresShadows = true;

  auto pending = std::make_shared<Pending>();
  pending->generation = g;
  pending->serial = ++nextSerial_;
  pending->config = config;
  pending->rect = rect;
  auto created = source_.createStream(
      filter, config, std::make_shared<Tap>(weak_from_this(), pending->serial, rect));
  if (!created.stream) {
    failStart(g, created.error);
    return;
  }
  pending->stream = std::move(created.stream);
  pending->stream->start(
      [weak = weak_from_this(), &main = main_, pending](std::optional<CaptureError> error) {
        main.post([weak, pending, error = std::move(error)]() mutable {
          // Without the grab the stream is dropped unstopped: the grab goes
          // only with the source and capture thread that serve it, and a stop
          // posted now could reach a thread that is already gone.
          if (auto self = weak.lock()) self->continueAfterStart(pending, std::move(error));
        });
      });
}

void ScreenGrab::continueAfterStart(std::shared_ptr<Pending> pending,
                                    std::optional<CaptureError> error) {
  if (error) {
    failStart(pending->generation, *error);
    return;
  }
  if (generation_ != pending->generation) {
    // Overtaken by a newer show or a stop: this stream is nobody's.
    auto stream = pending->stream;
    stream->stop([stream](std::optional<CaptureError>) {});
    return;
  }
  hub_.setCaptureRect(pending->rect);
  stream_ = pending->stream;
  streamSerial_ = pending->serial;
  config_ = pending->config;
}

void ScreenGrab::stop() {
  if (!main_.isCurrent()) {
    main_.post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->stop();
    });
    return;
  }
  ++generation_;
  target_.reset();
  if (stream_) {
    std::shared_ptr<CaptureStream> stream = std::move(stream_);
    stream_.reset();
    streamSerial_ = 0;
    stream->stop([stream](std::optional<CaptureError>) {});
  }
}

void ScreenGrab::setFrameRate(int fps) {
  if (!main_.isCurrent()) {
    main_.post([weak = weak_from_this(), fps] {
      if (auto self = weak.lock()) self->setFrameRate(fps);
    });
    return;
  }
  if (fps != fps_ && stream_ && config_) {
    fps_ = fps;
    config_->fps = fps;
    stream_->updateConfiguration(*config_, [](std::optional<CaptureError> error) {
      if (error) logSystem("Kestrova frame rate change failed: " + error->description);
    });
    return;
  }
  fps_ = fps;
}

void ScreenGrab::setSharp(bool sharp, int view) {
  if (!main_.isCurrent()) {
    main_.post([weak = weak_from_this(), sharp, view] {
      if (auto self = weak.lock()) self->setSharp(sharp, view);
    });
    return;
  }
  double cap = sharp ? 2880 : 1800;
  if (view > 0) {
    double roundedUp = std::ceil(view / 320.0) * 320;
    cap = std::min(cap, std::max(960.0, roundedUp));
  }
  if (cap == maxSide_.load()) return;
  maxSide_ = cap;
  quality_ = sharp ? 0.7 : 0.6;
  target_.reset();  // the next show restarts at the new size
}

void ScreenGrab::streamStoppedWithError(std::uint64_t serial, const CaptureError& error) {
  logCapture("capture stopped: code " + std::to_string(error.code) + " " + error.description);
  main_.post([weak = weak_from_this(), serial] {
    auto self = weak.lock();
    if (!self || !self->stream_ || self->streamSerial_ != serial) return;
    self->stream_.reset();
    self->streamSerial_ = 0;
    self->target_.reset();
  });
}

// ---- capture sequence ----

void ScreenGrab::handleFrame(const CaptureFrame& frame, const Rect& streamRect) {
  ++frameCount_;
  MonoTime t = clock_.monoNow();
  if (t - lastStats_ > kStatsInterval) {
    logCapture("capture: " + std::to_string(frameCount_) + " frames, " +
               std::to_string(imageCount_) + " with images, video=" + boolText(hub_.wantsVideo()) +
               " jpeg=" + boolText(hub_.wantsJPEG()));
    lastStats_ = t;
    frameCount_ = 0;
    imageCount_ = 0;
  }
  if (!frame.picture) return;

  ++imageCount_;
  hasCaptured_ = true;
  int pw = frame.picture->width, ph = frame.picture->height;
  PictureGeometry geometry{streamRect};
  if (frame.info) {
    noteGeometry(*frame.info, pw, ph);
    geometry.inset = pictureInsetOf(*frame.info, pw, ph);
    if (auto area = screenAreaOf(*frame.info, source_.mainDisplayBounds(), streamRect)) {
      geometry.area = *area;
    }
  }
  lastPicture_ = frame.picture;
  lastGeometry_ = geometry;
  lastFrameAt_ = clock_.monoNow();
  // Covered once, before either encoder sees it; the last picture is kept
  // as grabbed, so that a resend covers what is hidden then.
  lastBoxes_ = hiddenBoxes(geometry, pw, ph, lastFrameAt_);
  lastCovered_ = cover(frame.picture, lastBoxes_);

  offerVideo(lastCovered_, frame.presentationTime);
  offerJPEG(lastCovered_, t);
}

bool ScreenGrab::wantsPicture() const {
  // Only video viewers that are all behind make a grab useless; JPEG
  // viewers and the last picture for newcomers still want it.
  return !(hub_.wantsVideo() && !hub_.wantsJPEG() && !hub_.videoReady());
}

void ScreenGrab::offerVideo(const PicturePtr& picture, double time) {
  if (!hub_.wantsVideo()) {
    videoHeld_.reset();
    return;
  }
  if (!hub_.videoReady()) {
    // A viewer is still decoding: encoding now would only queue the picture
    // behind the others. Keep the newest one, with its capture time, until
    // every viewer can take it.
    videoHeld_ = HeldVideo{picture, time};
    if (!videoRetry_.valid()) {
      videoRetry_ = capture_.postDelayed(kVideoRetry, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->videoRetry_ = {};
        if (!self->videoHeld_) return;
        HeldVideo held = std::move(*self->videoHeld_);
        self->videoHeld_.reset();
        self->offerVideo(held.picture, held.time);
      });
    }
    return;
  }
  videoHeld_.reset();
  video_.encode(picture, time, maxSide_ > 2000);
}

void ScreenGrab::offerJPEG(const PicturePtr& picture, MonoTime t) {
  if (!hub_.wantsJPEG()) return;
  if (t - lastJPEG_ < kJPEGInterval || (jpegSequence_ && jpegBusy_.exchange(true))) {
    // Too soon, or the last JPEG is still being made: keep the picture for
    // a moment later, or the screen's final state would reach JPEG viewers
    // only with its next change.
    jpegPending_ = picture;
    if (!jpegRetry_.valid()) {
      jpegRetry_ = capture_.postDelayed(kJPEGInterval, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->jpegRetry_ = {};
        if (auto pending = std::move(self->jpegPending_)) {
          self->offerJPEG(pending, self->clock_.monoNow());
        }
      });
    }
    return;
  }
  jpegPending_.reset();
  lastJPEG_ = t;
  if (!jpegSequence_) {
    makeJPEG(*picture);
    return;
  }
  jpegSequence_->post([weak = weak_from_this(), picture] {
    auto self = weak.lock();
    if (!self) return;
    self->makeJPEG(*picture);
    self->jpegBusy_ = false;
  });
}

void ScreenGrab::makeJPEG(const Picture& picture) {
  auto bytes = jpeg_.encode(picture, quality_.load());
  if (!bytes) return;
  if (bytes->size() > kJPEGLimit) {
    if (auto smaller = jpeg_.encode(picture, kJPEGFallbackQuality)) bytes = std::move(smaller);
  }
  hub_.broadcastFrame(std::move(*bytes));
}

void ScreenGrab::noteGeometry(const FrameInfo& info, int pw, int ph) {
  Rect inset = pictureInsetOf(info, pw, ph);
  std::optional<Rect> area = screenAreaOf(info, source_.mainDisplayBounds(), hub_.captureRect());
  bool areaChanged = area && !(lastScreen_ && near(*area, *lastScreen_, 0.5));
  bool insetChanged = !(lastInset_ && near(inset, *lastInset_, 0.004));
  if (!areaChanged && !insetChanged) return;
  if (areaChanged) {
    lastScreen_ = *area;
    logCapture("screen area " + std::to_string(std::lround(area->x)) + "," +
               std::to_string(std::lround(area->y)) + " " + std::to_string(std::lround(area->w)) +
               "x" + std::to_string(std::lround(area->h)));
  }
  if (insetChanged) lastInset_ = inset;
  // Like every task posted to main, it does nothing once the grab has gone:
  // the hub may be going too by then.
  main_.post([weak = weak_from_this(), area = areaChanged ? area : std::nullopt,
              inset = insetChanged ? std::optional<Rect>(inset) : std::nullopt] {
    auto self = weak.lock();
    if (!self) return;
    if (area) self->hub_.setCaptureRect(*area);
    if (inset) self->hub_.setPictureInset(*inset);
  });
}

void ScreenGrab::resendLast() {
  capture_.post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || !self->lastPicture_) return;
    if (self->clock_.monoNow() - self->lastFrameAt_ <= kResendAfter) return;
    // A held picture goes out as soon as the viewers can take it.
    if (self->videoHeld_) return;
    PicturePtr last = self->coveredLast();
    if (self->hub_.wantsVideo()) self->video_.encode(last, self->now(), self->maxSide_ > 2000);
    // JPEG viewers, a newcomer among them, get the last picture too.
    self->offerJPEG(last, self->clock_.monoNow());
  });
}

// ---- hidden places ----

void ScreenGrab::setHiddenRects(std::vector<Rect> rects) {
  if (!hidden_.set(std::move(rects))) return;
  capture_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->refreshHidden();
  });
}

std::vector<PixelBox> ScreenGrab::hiddenBoxes(const PictureGeometry& geometry, int width,
                                              int height, MonoTime grabbedAt) {
  std::vector<PixelBox> boxes;
  for (const Rect& r : hidden_.forNewest(grabbedAt)) {
    if (auto box = pixelBoxOf(r, geometry, width, height)) boxes.push_back(*box);
  }
  return boxes;
}

PicturePtr ScreenGrab::cover(const PicturePtr& raw, const std::vector<PixelBox>& boxes) {
  if (boxes.empty()) return raw;
  // The grabbed picture may be shared (the source recycles it, a resend
  // covers it again): paint a copy.
  auto covered = std::make_shared<Picture>(*raw);
  paintHidden(*covered, boxes);
  return covered;
}

PicturePtr ScreenGrab::coveredLast() {
  std::vector<PixelBox> boxes =
      hiddenBoxes(lastGeometry_, lastPicture_->width, lastPicture_->height, lastFrameAt_);
  if (lastCovered_ && boxes == lastBoxes_) return lastCovered_;
  lastBoxes_ = std::move(boxes);
  lastCovered_ = cover(lastPicture_, lastBoxes_);
  return lastCovered_;
}

void ScreenGrab::refreshHidden() {
  hiddenExpiry_.cancel();
  if (auto next = hidden_.nextExpiry()) {
    hiddenExpiry_ = capture_.postDelayed(*next - clock_.monoNow(), [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->refreshHidden();
    });
  }
  if (!lastPicture_) return;
  PicturePtr before = lastCovered_;
  PicturePtr last = coveredLast();
  if (last == before) return;  // nothing viewers see changes
  offerVideo(last, now());
  offerJPEG(last, clock_.monoNow());
}

}  // namespace kestrova
