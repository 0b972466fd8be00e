#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/geometry.h"
#include "base/log_limiter.h"
#include "base/sequence.h"
#include "screen/video_sink.h"
#include "server/rate_control.h"
#include "server/video_control.h"
#include "server/viewer_services.h"
#include "server/web_client.h"

namespace kestrova {

// The upgraded viewers, as the fan-out reads them. Any thread; the hub
// implements it.
class ViewerList {
 public:
  virtual ~ViewerList() = default;
  virtual std::vector<std::shared_ptr<WebClient>> viewers() const = 0;
};

// Sends the screen to the viewers: every video packet to those that take
// video, JPEG pictures to the others; keeps the capture geometry; and paces
// the encoder and the capture by how the viewers keep up (rate_control.h).
// The `on…` work and rate control run on `main`; the sink interfaces may be
// called from any thread.
class VideoFanout final : public std::enable_shared_from_this<VideoFanout>,
                          public VideoOutput,
                          public GrabSink,
                          public VideoFeedback {
 public:
  VideoFanout(std::shared_ptr<const ViewerList> viewers, std::shared_ptr<Sequence> main,
              const Clock& clock);

  // The encoder and the capture; set once at start-up, may stay unset. Both
  // must outlive every viewer's queue and the main sequence's tasks.
  void setVideoSources(EncoderControl* encoder, CaptureControl* capture);

  // A viewer arrived: a still screen sends no new pictures, so it gets the
  // last one again.
  void viewerAdded();

  // From the encoder.
  void broadcastVideo(Bytes packet, bool key) override;
  void setVideoConfig(const std::string& vcfg) override;
  // From the capture.
  void broadcastFrame(Bytes jpeg) override;
  bool wantsVideo() const override;
  bool wantsJPEG() const override;
  bool videoReady() const override;
  Rect captureRect() const override;
  void setCaptureRect(const Rect& rect) override;
  void setPictureInset(const Rect& rect) override;
  // Where the content sits inside the picture.
  Rect pictureInset() const;

  // From the viewers' messages.
  void ack(const std::shared_ptr<WebClient>& viewer) override;
  void noteDecode(long long queueMax, long long decodeMax) override;
  void keyFrameWanted(const std::shared_ptr<WebClient>& viewer) override;
  void setVideo(const std::shared_ptr<WebClient>& viewer, bool on) override;

  // Asks for a key frame now and for the last picture again 0.15 s later.
  void requestKeyFrame();
  // One tick of the bit-rate rule; every 0.25 s on `main` once started.
  void adjustRate();
  void startRateControl();

 private:
  std::vector<std::shared_ptr<WebClient>> upgraded(bool video) const;

  const std::shared_ptr<const ViewerList> viewers_;
  std::shared_ptr<Sequence> main_;
  EncoderControl* encoder_ = nullptr;
  CaptureControl* capture_ = nullptr;
  LogLimiter decodeLog_;

  std::mutex configLock_;
  std::string videoConfig_;

  DelayedTask rateTimer_;
  BitrateRule bitrate_;    // main sequence
  std::mutex decodeLock_;  // reports come from several viewers at once
  FrameRateRule frameRate_;

  mutable std::mutex geometryLock_;
  Rect captureRect_;
  Rect pictureInset_{0, 0, 1, 1};
};

}  // namespace kestrova
