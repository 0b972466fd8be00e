/*
 * Paces what one viewer receives by keeping three lanes and letting one pump pass a single frame
 * at a time to the writer. The offer calls post to the sequence, change a lane there and pump; the
 * writer's completion callback clears the busy mark and pumps again, so sending goes on until no
 * lane yields a frame. Lane state has no lock and relies on that sequence, while readers on other
 * threads use the atomics and the mutex around the in-flight times.
 */
#include "server/viewer_stream.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "server/video_stages.h"

namespace kestrova {

ViewerStream::ViewerStream(std::shared_ptr<Sequence> queue, const Clock& clock)
    : queue_(std::move(queue)), clock_(clock), lastAckAt_(clock.monoNow()) {}

void ViewerStream::setWriter(std::weak_ptr<FrameWriter> writer) { writer_ = std::move(writer); }

void ViewerStream::setVideo(bool on, std::function<void()> keyFrameNeeded) {
  // The flag flips at once on the calling thread, while the lanes follow when the posted work
  // runs. An ack handled in between is already counted by the new mode.
  wantsVideo_ = on;
  std::weak_ptr<ViewerStream> weak = weak_from_this();
  queue_->post([weak, on, keyFrameNeeded = std::move(keyFrameNeeded)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    self->keyFrameNeeded_ = std::move(keyFrameNeeded);
    // A picture offered before the switch is not shown to a video viewer.
    if (on) self->picture_.reset();
    self->clearVideo();
  });
}

void ViewerStream::offerVideo(Bytes packet, bool key) {
  std::weak_ptr<ViewerStream> weak = weak_from_this();
  // Taken before the hop, so the recorded wait includes the time spent in the sequence.
  const MonoTime offered = clock_.monoNow();
  queue_->post([weak, packet = std::move(packet), key, offered]() mutable {
    auto self = weak.lock();
    if (!self) return;
    // A key frame decodes without its predecessors, so the backlog is dropped instead of sent. It
    // also skips the limits below and is queued whatever its size.
    if (key) {
      self->needKey_ = false;
      self->videoQueue_.clear();
      self->videoQueued_ = 0;
    } else {
      if (self->needKey_) return;
      // With 6 packets queued, a seventh that is no key frame empties the lane and is dropped
      // itself; so does one of 150,000 bytes behind 1,400,000.
      if (self->videoQueue_.size() >= kVideoQueuePackets ||
          self->videoQueued_ + packet.size() > kVideoQueueBytes) {
        self->videoQueue_.clear();
        self->videoQueued_ = 0;
        self->videoWaiting_ = 0;
        // Later packets build on the dropped ones, so they are refused until a key frame comes.
        // They return above, which keeps the request to one per overflow.
        self->needKey_ = true;
        if (self->keyFrameNeeded_) self->keyFrameNeeded_();
        return;
      }
    }
    self->videoQueued_ += packet.size();
    self->videoQueue_.push_back({std::move(packet), offered});
    self->videoWaiting_ = self->videoQueue_.size();
    self->pump();
  });
}

void ViewerStream::offerFrame(Bytes jpeg) {
  std::weak_ptr<ViewerStream> weak = weak_from_this();
  queue_->post([weak, jpeg = std::move(jpeg)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    self->picture_ = std::move(jpeg);
    self->pump();
  });
}

void ViewerStream::offerFile(Bytes frame) {
  std::weak_ptr<ViewerStream> weak = weak_from_this();
  queue_->post([weak, frame = std::move(frame)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    self->fileQueue_.push_back(std::move(frame));
    self->pump();
  });
}

void ViewerStream::ack() {
  std::weak_ptr<ViewerStream> weak = weak_from_this();
  queue_->post([weak] {
    auto self = weak.lock();
    if (!self) return;
    // An ack does not say what it is for, so the current mode decides.
    if (self->wantsVideo_.load()) {
      std::lock_guard lock(self->inflightMutex_);
      self->videoAcks_ = true;
      if (!self->videoInflight_.empty()) self->videoInflight_.pop_front();
      return;
    }
    // Pictures are not held back before the first ack, so the count may have grown. After 5
    // pictures, counting down to 4 would block the lane; it starts again from 0.
    if (!self->pictureAcks_) {
      self->pictureAcks_ = true;
      self->unacked_ = 0;
    } else {
      self->unacked_ = std::max(self->unacked_ - 1, 0);
    }
    self->lastAckAt_ = self->clock_.monoNow();
    self->pump();
  });
}

void ViewerStream::resetVideo() {
  std::weak_ptr<ViewerStream> weak = weak_from_this();
  queue_->post([weak] {
    if (auto self = weak.lock()) self->clearVideo();
  });
}

void ViewerStream::clearVideo() {
  needKey_ = true;
  videoQueue_.clear();
  videoQueued_ = 0;
  videoWaiting_ = 0;
  std::lock_guard lock(inflightMutex_);
  videoInflight_.clear();
}

std::optional<double> ViewerStream::videoDelay() const {
  std::lock_guard lock(inflightMutex_);
  if (!videoAcks_) return std::nullopt;
  if (videoInflight_.empty()) return 0.0;
  return mediaNow() - videoInflight_.front();
}

bool ViewerStream::videoReady() const {
  std::lock_guard lock(inflightMutex_);
  // One packet waiting and one in flight make 2, below 3, so there is room; one waiting and two in
  // flight do not.
  if (videoWaiting_.load() + videoInflight_.size() < kVideoAhead) return true;
  // Packets can be queued only behind one in flight.
  return !videoInflight_.empty() && mediaNow() - videoInflight_.front() > kVideoAckPatience;
}

void ViewerStream::pump() {
  if (writing_) return;
  auto writer = writer_.lock();
  if (!writer) return;
  // Lanes take turns, starting after the one served last.
  int next = static_cast<int>(lastServed_);
  // The lane served last is tried last: after Picture (1) the order is File, Video, Picture.
  for (int turn = 0; turn < kLanes; ++turn) {
    next = (next + 1) % kLanes;
    const Lane lane = static_cast<Lane>(next);
    std::optional<Bytes> frame = takeFrom(lane);
    if (!frame) continue;
    lastServed_ = lane;
    // Set before the write, so a callback that runs early is not overwritten.
    writing_ = true;
    std::weak_ptr<ViewerStream> weak = weak_from_this();
    std::optional<VideoStageTimes> stages;
    if (lane == Lane::Video) stages = std::exchange(handedStages_, std::nullopt);
    writer->writeBinary(std::move(*frame), [weak, stages]() mutable {
      if (auto self = weak.lock()) {
        if (stages) self->noteWritten(*stages);
        self->writing_ = false;
        self->pump();
      }
    });
    return;
  }
}

std::optional<Bytes> ViewerStream::takeFrom(Lane lane) {
  switch (lane) {
    case Lane::Video:
      return takeVideo();
    case Lane::Picture:
      return takePicture();
    case Lane::File: {
      if (fileQueue_.empty()) return std::nullopt;
      Bytes frame = std::move(fileQueue_.front());
      fileQueue_.pop_front();
      return frame;
    }
  }
  return std::nullopt;
}

std::optional<Bytes> ViewerStream::takeVideo() {
  if (videoQueue_.empty()) return std::nullopt;
  QueuedPacket queued = std::move(videoQueue_.front());
  videoQueue_.pop_front();
  Bytes packet = std::move(queued.bytes);
  videoQueued_ -= packet.size();
  videoWaiting_ = videoQueue_.size();
  // Bytes 2 to 9 form one big-endian number: six zero bytes, then 01 02, give 258. The size test
  // keeps the loop inside the packet.
  if (videoStageSink() && packet.size() >= 10) {
    std::uint64_t stamp = 0;
    for (int i = 2; i < 10; ++i) stamp = stamp << 8 | static_cast<std::uint8_t>(packet[i]);
    handedStages_ = VideoStageTimes{stamp, queued.offered, clock_.monoNow(), {}};
  }
  std::lock_guard lock(inflightMutex_);
  // The time counts from the handover, not from the end of the write, so videoDelay includes time
  // spent in the send path.
  videoInflight_.push_back(mediaNow());
  while (videoInflight_.size() > kMaxInflight) videoInflight_.pop_front();
  return packet;
}

std::optional<Bytes> ViewerStream::takePicture() {
  if (!picture_) return std::nullopt;
  // A page that acknowledges gets one picture at a time, unless it has been
  // silent too long to still be counting.
  if (pictureAcks_ && unacked_ >= 1) {
    // An ack 1.5 seconds old still holds the picture; at 2.1 seconds it goes out and the count
    // starts over. No timer checks this, only the next pump.
    if (clock_.monoNow() - lastAckAt_ <= kAckPatience) return std::nullopt;
    unacked_ = 0;
  }
  Bytes jpeg = std::move(*picture_);
  picture_.reset();
  ++unacked_;
  return jpeg;
}

void ViewerStream::noteWritten(VideoStageTimes stages) {
  auto sink = videoStageSink();
  if (!sink) return;
  stages.written = clock_.monoNow();
  sink->videoStages(stages);
}

double ViewerStream::mediaNow() const {
  return std::chrono::duration<double>(clock_.monoNow().time_since_epoch()).count();
}

}  // namespace kestrova
