#pragma once

#include <string>

#include "base/bytes.h"
#include "base/geometry.h"
#include "screen/picture.h"

namespace kestrova {

// Where captured pictures go for H.264: the video encoder. Called only on
// the capture sequence.
class VideoSink {
 public:
  virtual ~VideoSink() = default;
  // `mediaTime` is monotonic seconds; `sharp` asks for the higher bit rate.
  virtual void encode(const PicturePtr& picture, double mediaTime, bool sharp) = 0;
};

// Where the encoder's output goes: the hub, which fans it out to the video
// viewers. Called on the encoder's output thread.
class VideoOutput {
 public:
  virtual ~VideoOutput() = default;
  // The `vcfg` message, sent when the stream's description changes.
  virtual void setVideoConfig(const std::string& vcfg) = 0;
  // One video packet (the binary frame with its 10-byte header).
  virtual void broadcastVideo(Bytes packet, bool key) = 0;
};

// What the capture tells the viewers' side (the hub). Any thread.
class GrabSink {
 public:
  virtual ~GrabSink() = default;
  virtual Rect captureRect() const = 0;
  virtual void setCaptureRect(const Rect& rect) = 0;
  virtual void setPictureInset(const Rect& rect) = 0;
  virtual bool wantsVideo() const = 0;
  virtual bool wantsJPEG() const = 0;
  // Whether every video viewer can take another picture now; while one
  // cannot, the capture holds the newest picture back instead of encoding it.
  virtual bool videoReady() const = 0;
  // One JPEG picture for the viewers that do not take video.
  virtual void broadcastFrame(Bytes jpeg) = 0;
};

}  // namespace kestrova
