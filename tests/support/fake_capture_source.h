/*
 * Plays the part of screen capture in tests, handing out scripted streams and keeping each one so
 * the test can reach it later. A stream either completes a start or stop inside the call or parks
 * the callback until the test finishes it, oldest first; content requests can be parked in the
 * same way. Frames and failures travel the other way, through the output given at creation.
 * Everything runs on the calling thread, without queues or locks.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "screen/capture_source.h"

namespace kestrova::test {

// A stream that records what it was asked and completes when the test says
// so (or at once, when its source is in auto mode).
class FakeCaptureStream final : public CaptureStream {
 public:
  CaptureFilter filter;
  StreamConfig config;
  std::shared_ptr<CaptureStreamOutput> output;
  bool autoStart = true;
  bool autoStop = true;
  int startCalls = 0;
  int stopCalls = 0;
  std::vector<StreamConfig> updates;
  std::vector<CaptureDone> pendingStarts;
  std::vector<CaptureDone> pendingStops;
  std::optional<CaptureError> startError;
  std::optional<CaptureError> updateError;

  void start(CaptureDone done) override {
    // Counted before the callback runs, so a callback that reads startCalls already sees this
    // call.
    ++startCalls;
    if (autoStart) {
      done(startError);
    } else {
      pendingStarts.push_back(std::move(done));
    }
  }
  void stop(CaptureDone done) override {
    ++stopCalls;
    if (autoStop) {
      done(std::nullopt);
    } else {
      pendingStops.push_back(std::move(done));
    }
  }
  void updateConfiguration(const StreamConfig& c, CaptureDone done) override {
    // Recorded even when updateError makes the update fail; `config` keeps the value from
    // creation.
    updates.push_back(c);
    done(updateError);
  }

  // Needs a parked start, since front() on an empty vector is undefined.
  void finishStart(std::optional<CaptureError> error = std::nullopt) {
    auto done = std::move(pendingStarts.front());
    // Removed before the callback runs, so a callback that starts the stream again finds the list
    // consistent.
    pendingStarts.erase(pendingStarts.begin());
    done(std::move(error));
  }
  void finishStop() {
    auto done = std::move(pendingStops.front());
    pendingStops.erase(pendingStops.begin());
    done(std::nullopt);
  }
  // As the platform would, on the capture sequence.
  void deliver(const CaptureFrame& frame) { output->streamFrame(frame); }
  bool wantsPicture() { return output->wantsPicture(); }
  void fail(const CaptureError& error) { output->streamStopped(error); }
};

class FakeCaptureSource final : public CaptureSource {
 public:
  ShareableContent content;
  std::optional<CaptureError> contentError;
  bool autoContent = true;
  std::vector<ContentDone> pendingContent;
  std::optional<CaptureError> createError;
  bool autoStart = true;  // for the streams made from now on
  bool autoStop = true;
  std::uint32_t mainId = 1;
  Rect mainBounds{0, 0, 1920, 1080};
  std::vector<std::shared_ptr<FakeCaptureStream>> streams;

  void getShareableContent(ContentDone done) override {
    if (!autoContent) {
      pendingContent.push_back(std::move(done));
      return;
    }
    answer(done);
  }
  void answerContent() {
    auto done = std::move(pendingContent.front());
    pendingContent.erase(pendingContent.begin());
    answer(done);
  }
  std::uint32_t mainDisplayId() const override { return mainId; }
  Rect mainDisplayBounds() const override { return mainBounds; }

  Created createStream(const CaptureFilter& filter, const StreamConfig& config,
                       std::shared_ptr<CaptureStreamOutput> output) override {
    // A refused creation adds nothing to `streams`.
    if (createError) return {nullptr, *createError};
    auto stream = std::make_shared<FakeCaptureStream>();
    stream->filter = filter;
    stream->config = config;
    stream->output = std::move(output);
    stream->autoStart = autoStart;
    stream->autoStop = autoStop;
    // The list holds its own reference, so the stream and its output stay alive after the caller
    // lets go.
    streams.push_back(stream);
    return {stream, {}};
  }

 private:
  // Reads the fields when answering, not when asked, so a test can change them while a request is
  // parked.
  void answer(const ContentDone& done) {
    if (contentError) {
      done(std::nullopt, *contentError);
    } else {
      done(content, {});
    }
  }
};

}  // namespace kestrova::test
