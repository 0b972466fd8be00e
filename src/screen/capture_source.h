#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "screen/picture.h"

namespace kestrova {

// The platform's screen-capture service (MIT-SHM grabs on X11): lists what
// can be captured and runs streams of pictures. Everything ScreenGrab needs
// from it, and nothing more, so that a fake can drive every path of the
// capture in unit tests.

struct CaptureError {
  long code = 0;
  std::string description;
};

// A completion: no value means success.
using CaptureDone = std::function<void(std::optional<CaptureError>)>;

struct ShareableDisplay {
  std::uint32_t id = 0;
  Rect bounds;  // global points
  // Pixels across in the display's current mode; 0 when the mode is not known
  // (the display's own width is then taken as its pixel width).
  int pixelWidth = 0;
};

struct ShareableWindow {
  std::uint32_t id = 0;
  Rect frame;  // global points
};

// The main display and the on-screen windows, front to back.
struct ShareableContent {
  std::vector<ShareableDisplay> displays;
  std::vector<ShareableWindow> windows;
  // What pictures can be taken of, global points (X11: the root window, every
  // output). A window is captured only where it lies inside; none when the
  // platform captures whole windows wherever they are.
  std::optional<Rect> screenArea;
};

// What a stream shows: a whole display, or one window on its own.
struct CaptureFilter {
  enum class Kind { Display, Window };
  Kind kind = Kind::Display;
  ShareableDisplay display;  // Display
  ShareableWindow window;    // Window
};

// The stream's configuration. Pictures are always 32-bit BGRA.
struct StreamConfig {
  int width = 2;  // output size in pixels, even
  int height = 2;
  int fps = 60;  // at most this many pictures per second
  bool showsCursor = false;
  int queueDepth = 4;
  bool ignoresShadows = true;  // single-window capture
};

// What the platform says about each frame (SCStreamFrameInfo…). Any of them
// may be missing; readers must not assume their presence or sanity.
struct FrameInfo {
  std::optional<Rect> contentRect;   // pixels of the picture that hold content
  std::optional<Rect> boundingRect;  // where the picture lies, global points
  std::optional<double> scaleFactor;
};

// One sample from a stream. An idle frame (nothing changed, or a blank
// frame) has no picture.
struct CaptureFrame {
  PicturePtr picture;
  double presentationTime = 0;    // seconds of the monotonic clock (steady_clock)
  std::optional<FrameInfo> info;  // the first attachment dictionary, if any
};

// Where a stream delivers. Held by the stream as a shared pointer for as long
// as the stream may call it.
class CaptureStreamOutput {
 public:
  virtual ~CaptureStreamOutput() = default;
  // On the capture sequence, one at a time, only between a successful start
  // and the stop's completion.
  virtual void streamFrame(const CaptureFrame& frame) = 0;
  // On the capture sequence, before a grab: false means nobody can take a
  // picture now, so the stream skips the grab, keeps the change pending and
  // asks again a few milliseconds later.
  virtual bool wantsPicture() { return true; }
  // The stream stopped by itself. Any thread; at most once per stream, and
  // never after `stop` was asked.
  virtual void streamStopped(const CaptureError& error) = 0;
};

// One running capture. Completions may run on any thread, exactly once each;
// callers hop to their own sequence. Dropping the last reference stops the
// stream without a completion.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual void start(CaptureDone done) = 0;
  virtual void stop(CaptureDone done) = 0;
  // Applies a new configuration (ScreenGrab changes only the frame rate).
  virtual void updateConfiguration(const StreamConfig& config, CaptureDone done) = 0;
};

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;

  using ContentDone = std::function<void(std::optional<ShareableContent>, CaptureError)>;
  // Desktop windows included, on-screen windows only. `done` runs once, on any
  // thread, with the content or (no value) with the error.
  virtual void getShareableContent(ContentDone done) = 0;

  // The main display's id and its bounds in global points (the display need
  // not sit at the origin). Any thread; cheap.
  virtual std::uint32_t mainDisplayId() const = 0;
  virtual Rect mainDisplayBounds() const = 0;

  struct Created {
    std::shared_ptr<CaptureStream> stream;  // null on failure
    CaptureError error;
  };
  // Makes a stream that is not yet started and adds `output` as its screen
  // output. Failing here is the "adding the stream output fails" case.
  virtual Created createStream(const CaptureFilter& filter, const StreamConfig& config,
                               std::shared_ptr<CaptureStreamOutput> output) = 0;
};

}  // namespace kestrova
