#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/sequence.h"
#include "server/video_stages.h"

namespace kestrova {

// Where a viewer's paced frames go: the connection's send path, which keeps
// frames whole and in call order. `written` runs once the frame has left or
// was dropped with the connection. Any thread.
class FrameWriter {
 public:
  virtual ~FrameWriter() = default;
  virtual void writeBinary(Bytes payload, std::function<void()> written) = 0;
};

// What one viewer is sent of the screen, and when: video packets from the
// encoder or JPEG pictures, never faster than the viewer takes them.
//
// Each kind of traffic is a lane with its own pacing rule; one pump is the
// only writer and keeps at most one frame outstanding on the connection, so
// a slow phone holds back pictures instead of buffering them. Lanes with
// something to send take turns, so a new kind of traffic (file chunks) is a
// third lane with its own share of the connection, not a writer of its own.
// The page acknowledges every binary frame except file chunks.
//
// Sequences: `offerVideo`, `offerFrame`, `ack`, `resetVideo` and `setVideo`
// may be called from any thread; they hop to `queue`, where the lanes and
// the pump live. `wantsVideo` and `videoDelay` may be called from any thread
// (the fan-out on `main`). `setWriter` is called once by the connection's
// `start`, before anything can reach the viewer. Must be owned by a
// std::shared_ptr: queued work holds it weakly and is dropped once it is gone.
class ViewerStream : public std::enable_shared_from_this<ViewerStream> {
 public:
  // The video lane holds at most this much behind the frame in flight; more
  // empties it and costs one key frame.
  static constexpr std::size_t kVideoQueuePackets = 6;
  static constexpr std::size_t kVideoQueueBytes = 1'500'000;
  // A page that takes video but never acknowledges must not grow memory.
  static constexpr std::size_t kMaxInflight = 256;
  // A picture waits for the acknowledgement of the last one at most this long.
  static constexpr Duration kAckPatience = std::chrono::seconds(2);
  // The page acknowledges a video packet once it has decoded it, so packets
  // written and not yet acknowledged wait in its decoder. The capture holds
  // new pictures back while this many do, so the page never builds a queue;
  // a page silent for kVideoAckPatience stops holding it back.
  static constexpr std::size_t kVideoAhead = 3;
  static constexpr double kVideoAckPatience = 1.0;  // seconds

  ViewerStream(std::shared_ptr<Sequence> queue, const Clock& clock);
  ViewerStream(const ViewerStream&) = delete;
  ViewerStream& operator=(const ViewerStream&) = delete;

  // The connection the frames go to; held weakly, so the stream never keeps
  // it open.
  void setWriter(std::weak_ptr<FrameWriter> writer);

  // The fan-out's choice for this viewer: video (with `keyFrameNeeded` for
  // when its lane overflows) or pictures. Switching starts the video lane
  // over at the next key frame.
  void setVideo(bool on, std::function<void()> keyFrameNeeded);
  bool wantsVideo() const { return wantsVideo_.load(); }

  // A packet from the encoder; packets wait for the first key frame.
  void offerVideo(Bytes packet, bool key);
  // A JPEG picture; only the newest waits.
  void offerFrame(Bytes jpeg);
  // A file chunk frame. The sender keeps its own window, so all of them
  // wait, in order; the page does not acknowledge them.
  void offerFile(Bytes frame);
  // The page acknowledged a binary frame.
  void ack();
  // Drops queued video and waits for the next key frame.
  void resetVideo();

  // Seconds since the oldest unacknowledged video packet was written, 0 when
  // none is; none until the page has acknowledged video at least once.
  std::optional<double> videoDelay() const;
  // Whether this viewer can take another video picture now: fewer than
  // kVideoAhead packets queued or unacknowledged, or the oldest of them
  // unacknowledged for longer than kVideoAckPatience. Any thread.
  bool videoReady() const;

 private:
  enum class Lane { Video, Picture, File };
  static constexpr int kLanes = 3;

  // The one writer: sends the next frame of the lane whose turn it is.
  void pump();
  std::optional<Bytes> takeFrom(Lane lane);
  std::optional<Bytes> takeVideo();
  std::optional<Bytes> takePicture();
  void clearVideo();
  // Hands a written packet's times to the program's stage sink, if any.
  void noteWritten(VideoStageTimes stages);
  double mediaNow() const;

  const std::shared_ptr<Sequence> queue_;
  const Clock& clock_;
  std::weak_ptr<FrameWriter> writer_;
  std::atomic<bool> wantsVideo_{false};

  // Queue only.
  bool writing_ = false;
  Lane lastServed_ = Lane::File;
  std::function<void()> keyFrameNeeded_;

  // Video lane (queue only).
  bool needKey_ = true;
  struct QueuedPacket {
    Bytes bytes;
    MonoTime offered;
  };
  std::deque<QueuedPacket> videoQueue_;
  std::size_t videoQueued_ = 0;
  // The times of the packet just taken from the lane, while stages are
  // recorded.
  std::optional<VideoStageTimes> handedStages_;
  // Packets in `videoQueue_`, for readers on other threads.
  std::atomic<std::size_t> videoWaiting_{0};

  // Picture lane (queue only).
  std::optional<Bytes> picture_;
  bool pictureAcks_ = false;  // the page has acknowledged a picture
  int unacked_ = 0;
  MonoTime lastAckAt_;

  // File lane (queue only).
  std::deque<Bytes> fileQueue_;

  // Video in flight: written on `queue`, read by rate control.
  mutable std::mutex inflightMutex_;
  std::deque<double> videoInflight_;
  bool videoAcks_ = false;
};

}  // namespace kestrova
