#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "server/video_stages.h"

namespace kestrova {

// Appends one line per written video packet to a file, for the benchmark:
// "<stamp> <offered> <handed> <written>", all in microseconds of the
// monotonic clock. Turned on by KESTROVA_VIDEO_STAGES=<file>. Any thread.
class VideoStageFile final : public VideoStageSink {
 public:
  // None when the file cannot be opened for appending.
  static std::shared_ptr<VideoStageFile> open(const std::string& path);
  ~VideoStageFile() override;

  void videoStages(const VideoStageTimes& times) override;

 private:
  explicit VideoStageFile(std::FILE* file) : file_(file) {}

  std::mutex mutex_;
  std::FILE* file_;
};

}  // namespace kestrova
