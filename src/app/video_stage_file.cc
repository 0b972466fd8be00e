/*
 * Writes timing records as text lines to a file kept open from open() until destruction; a mutex
 * lets several threads share the one stream.
 */
#include "app/video_stage_file.h"

#include <chrono>
#include <cinttypes>

namespace kestrova {
namespace {

long long micros(MonoTime t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::shared_ptr<VideoStageFile> VideoStageFile::open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (!file) return nullptr;
  return std::shared_ptr<VideoStageFile>(new VideoStageFile(file));
}

VideoStageFile::~VideoStageFile() { std::fclose(file_); }

void VideoStageFile::videoStages(const VideoStageTimes& times) {
  std::lock_guard lock(mutex_);
  std::fprintf(file_, "%" PRIu64 " %lld %lld %lld\n", times.stamp, micros(times.offered),
               micros(times.handed), micros(times.written));
  // Flushed after each record, so lines already written are not lost if the process ends without
  // running the destructor.
  std::fflush(file_);
}

}  // namespace kestrova
