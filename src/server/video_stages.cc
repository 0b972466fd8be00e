/*
 * Keeps the program's one sink in an atomic shared pointer, so it can be swapped while other
 * threads still use the old one.
 */
#include "server/video_stages.h"

#include <atomic>

namespace kestrova {
namespace {

std::atomic<std::shared_ptr<VideoStageSink>>& sinkSlot() {
  static std::atomic<std::shared_ptr<VideoStageSink>> slot;
  return slot;
}

}  // namespace

void setVideoStageSink(std::shared_ptr<VideoStageSink> sink) { sinkSlot().store(std::move(sink)); }

std::shared_ptr<VideoStageSink> videoStageSink() { return sinkSlot().load(); }

}  // namespace kestrova
