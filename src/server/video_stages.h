#pragma once

#include <cstdint>
#include <memory>

#include "base/clock.h"

namespace kestrova {

// When one video packet passed each step on its way to a viewer, for
// measuring where the time goes (the peer benchmark). `stamp` is the
// packet's capture time stamp in microseconds of the monotonic clock.
struct VideoStageTimes {
  std::uint64_t stamp = 0;
  MonoTime offered;  // the encoder handed it to the viewer's stream
  MonoTime handed;   // the stream handed it to the connection
  MonoTime written;  // the connection finished writing it
};

// Where the times go. Called on viewers' queues, from several at once.
class VideoStageSink {
 public:
  virtual ~VideoStageSink() = default;
  virtual void videoStages(const VideoStageTimes& times) = 0;
};

// The sink for the whole program; none (the default) records nothing.
void setVideoStageSink(std::shared_ptr<VideoStageSink> sink);
std::shared_ptr<VideoStageSink> videoStageSink();

}  // namespace kestrova
