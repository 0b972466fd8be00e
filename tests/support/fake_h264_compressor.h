#pragma once

#include <memory>
#include <string>
#include <vector>

#include "screen/h264_compressor.h"

namespace kestrova::test {

// What the fake compressors were asked to do, in order, across sessions.
struct H264Record {
  struct Encode {
    int session;  // index into `created`
    int width;
    int height;
    double time;
    bool forceKey;
  };
  std::vector<H264Settings> created;
  std::vector<int> destroyed;                 // session indices
  std::vector<std::pair<int, int>> bitrates;  // (session, bits per second)
  std::vector<Encode> encodes;
};

// A compressor factory whose sessions record every call and answer each
// picture with one frame: key when forced (or `keyEvery` frames), data
// "frame N", and the factory's `parameterSets` on key frames.
class FakeH264Factory final : public H264CompressorFactory {
 public:
  H264Record record;
  // The default is a High-profile level-4.2 SPS and a PPS.
  std::vector<Bytes> parameterSets{Bytes("\x67\x64\x00\x2a\xac\x2b\x40", 7),
                                   Bytes("\x68\xee\x3c\x80", 4)};
  int createStatus = 0;    // non-zero: creation fails with it
  int encodeStatus = 0;    // non-zero: every encode fails with it
  bool emptyData = false;  // frames without data

  H264Created create(const H264Settings& settings) override {
    if (createStatus != 0) return {nullptr, createStatus};
    record.created.push_back(settings);
    return {std::make_unique<Session>(*this, static_cast<int>(record.created.size()) - 1, settings),
            0};
  }

 private:
  class Session final : public H264Compressor {
   public:
    Session(FakeH264Factory& owner, int index, H264Settings settings)
        : owner_(owner), index_(index), settings_(settings) {}
    ~Session() override { owner_.record.destroyed.push_back(index_); }

    int setBitrate(int bps) override {
      owner_.record.bitrates.emplace_back(index_, bps);
      return 0;
    }
    H264Output encode(const Picture& p, double time, bool forceKey) override {
      return answer(p.width, p.height, time, forceKey);
    }
    H264Output encode(const I420View& p, double time, bool forceKey) override {
      return answer(p.width, p.height, time, forceKey);
    }

   private:
    H264Output answer(int w, int h, double time, bool forceKey) {
      owner_.record.encodes.push_back({index_, w, h, time, forceKey});
      if (owner_.encodeStatus != 0) return {owner_.encodeStatus, {}};
      H264Frame frame;
      frame.key = forceKey;
      frame.time = time;
      frame.width = settings_.width;
      frame.height = settings_.height;
      if (!owner_.emptyData) frame.data = "frame " + std::to_string(count_);
      ++count_;
      if (frame.key) frame.parameterSets = owner_.parameterSets;
      H264Output out;
      out.frames.push_back(std::move(frame));
      return out;
    }

    FakeH264Factory& owner_;
    int index_;
    H264Settings settings_;
    int count_ = 0;
  };
};

}  // namespace kestrova::test
