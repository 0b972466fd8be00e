#pragma once

namespace kestrova {

// The encoder as rate control sees it. Any thread.
class EncoderControl {
 public:
  virtual ~EncoderControl() = default;
  virtual void requestKeyFrame() = 0;
  // Kept within the encoder's own limits.
  virtual void setCap(long long bitsPerSecond) = 0;
  virtual long long currentCap() const = 0;
  virtual long long currentRate() const = 0;
};

// The capture as rate control sees it. `frameRate` may be read from any
// thread; the others run on the main sequence.
class CaptureControl {
 public:
  virtual ~CaptureControl() = default;
  // Delivers the last picture again, so that a key frame comes even when the
  // screen does not change.
  virtual void resendLast() = 0;
  virtual int frameRate() const = 0;
  virtual void setFrameRate(int fps) = 0;
};

}  // namespace kestrova
