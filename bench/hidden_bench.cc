// What covering this program's windows costs per picture: a 1920 × 1080
// picture, the settings window and an alert on it, then the same while the
// window is dragged (its last half second of places still covered). Each
// covered picture is a copy of the grabbed one, painted; both are timed.
//
//   hidden_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "screen/hidden_areas.h"

using namespace kestrova;
using Ms = std::chrono::duration<double, std::milli>;

namespace {

struct Timing {
  double copy = 0, paint = 0;
};

Timing run(const Picture& raw, const std::vector<Rect>& rects, int rounds) {
  PictureGeometry geometry{{0, 0, 1920, 1080}};
  std::vector<double> copies, paints;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<PixelBox> boxes;
    for (const Rect& r : rects) {
      if (auto box = pixelBoxOf(r, geometry, raw.width, raw.height)) boxes.push_back(*box);
    }
    auto covered = std::make_shared<Picture>(raw);
    auto t1 = std::chrono::steady_clock::now();
    paintHidden(*covered, boxes);
    auto t2 = std::chrono::steady_clock::now();
    copies.push_back(Ms(t1 - t0).count());
    paints.push_back(Ms(t2 - t1).count());
  }
  std::sort(copies.begin(), copies.end());
  std::sort(paints.begin(), paints.end());
  return {copies[copies.size() / 2], paints[paints.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  Picture raw;
  raw.width = 1920;
  raw.height = 1080;
  raw.stride = 1920 * 4;
  raw.pixels.assign(static_cast<std::size_t>(raw.stride) * raw.height, 0x7F);

  std::vector<Rect> still = {{550, 240, 820, 628}, {750, 450, 420, 180}};
  // Dragged 8 points a frame at 60 frames a second: 30 old places linger.
  std::vector<Rect> dragged = still;
  for (int i = 1; i <= 30; ++i) dragged.push_back({550.0 - 8 * i, 240, 820, 628});

  for (auto [name, rects] : {std::pair{"window and alert", still}, {"window dragged", dragged}}) {
    Timing t = run(raw, rects, rounds);
    std::printf("%-17s %2zu places: copy %.2f ms, paint %.2f ms (median of %d)\n", name,
                rects.size(), t.copy, t.paint, rounds);
  }
}
