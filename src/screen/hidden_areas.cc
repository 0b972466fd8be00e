#include "screen/hidden_areas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrova {

namespace {

bool sane(const Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h) &&
         r.w > 0 && r.h > 0;
}

}  // namespace

std::optional<PixelBox> pixelBoxOf(const Rect& r, const PictureGeometry& g, int width, int height) {
  const Rect& a = g.area;
  if (!sane(r) || !sane(a) || !sane(g.inset) || width <= 0 || height <= 0) return std::nullopt;
  // The part of `r` the picture shows, in global points.
  double gx0 = std::max(r.x, a.x), gy0 = std::max(r.y, a.y);
  double gx1 = std::min(r.x + r.w, a.x + a.w), gy1 = std::min(r.y + r.h, a.y + a.h);
  if (gx1 <= gx0 || gy1 <= gy0) return std::nullopt;
  double cx = g.inset.x * width, cy = g.inset.y * height;
  double sx = g.inset.w * width / a.w, sy = g.inset.h * height / a.h;
  // Outwards: a pixel that shows any of the rectangle is covered.
  double x0 = std::floor(cx + (gx0 - a.x) * sx), x1 = std::ceil(cx + (gx1 - a.x) * sx);
  double y0 = std::floor(cy + (gy0 - a.y) * sy), y1 = std::ceil(cy + (gy1 - a.y) * sy);
  PixelBox box{static_cast<int>(std::clamp(x0, 0.0, double(width))),
               static_cast<int>(std::clamp(y0, 0.0, double(height))),
               static_cast<int>(std::clamp(x1, 0.0, double(width))),
               static_cast<int>(std::clamp(y1, 0.0, double(height)))};
  if (box.x1 <= box.x0 || box.y1 <= box.y0) return std::nullopt;
  return box;
}

void paintHidden(Picture& picture, const std::vector<PixelBox>& boxes) {
  if (boxes.empty() || picture.width <= 0 || picture.height <= 0 ||
      picture.stride < picture.width * 4 ||
      picture.pixels.size() < static_cast<std::size_t>(picture.stride) * picture.height) {
    return;
  }
  int top = picture.height, bottom = 0;
  for (const PixelBox& b : boxes) {
    top = std::min(top, std::max(b.y0, 0));
    bottom = std::max(bottom, std::min(b.y1, picture.height));
  }
  std::uint32_t gray;
  std::memcpy(&gray, kHiddenGray, 4);
  // A moving window leaves a trail of overlapping boxes: each row's spans
  // are merged so that no pixel is written twice.
  std::vector<std::pair<int, int>> spans;
  for (int y = top; y < bottom; ++y) {
    spans.clear();
    for (const PixelBox& b : boxes) {
      if (b.y0 <= y && y < b.y1) {
        spans.emplace_back(std::max(b.x0, 0), std::min(b.x1, picture.width));
      }
    }
    if (spans.empty()) continue;
    std::sort(spans.begin(), spans.end());
    std::uint8_t* row = picture.pixels.data() + static_cast<std::size_t>(y) * picture.stride;
    int x = 0;
    for (auto [x0, x1] : spans) {
      for (int i = std::max(x0, x); i < x1; ++i) std::memcpy(row + 4 * i, &gray, 4);
      x = std::max(x, x1);
    }
  }
}

namespace {

// Left-out rectangles kept while no picture comes to forget them: a window
// dragged for seconds with the capture stopped.
constexpr std::size_t kDroppedLimit = 256;

}  // namespace

bool HiddenAreas::set(std::vector<Rect> rects) {
  std::lock_guard lock(mutex_);
  if (rects == current_) return false;
  MonoTime t = clock_.monoNow();
  for (const Rect& old : current_) {
    if (std::find(rects.begin(), rects.end(), old) != rects.end()) continue;
    std::erase_if(dropped_, [&](const Dropped& d) { return d.rect == old; });
    dropped_.push_back({old, t});
  }
  // Back in the set: covered for as long as it stays.
  std::erase_if(dropped_, [&](const Dropped& d) {
    return std::find(rects.begin(), rects.end(), d.rect) != rects.end();
  });
  while (dropped_.size() > kDroppedLimit && t - dropped_.front().at >= kHiddenLinger) {
    dropped_.erase(dropped_.begin());
  }
  current_ = std::move(rects);
  return true;
}

std::vector<Rect> HiddenAreas::forNewest(MonoTime grabbedAt) {
  std::lock_guard lock(mutex_);
  MonoTime t = clock_.monoNow();
  std::erase_if(dropped_,
                [&](const Dropped& d) { return t - d.at >= kHiddenLinger && d.at < grabbedAt; });
  std::vector<Rect> all = current_;
  for (const Dropped& d : dropped_) all.push_back(d.rect);
  return all;
}

std::optional<MonoTime> HiddenAreas::nextExpiry() const {
  std::lock_guard lock(mutex_);
  MonoTime t = clock_.monoNow();
  for (const Dropped& d : dropped_) {
    if (t - d.at < kHiddenLinger) return d.at + kHiddenLinger;  // the oldest lingering
  }
  return std::nullopt;
}

}  // namespace kestrova
