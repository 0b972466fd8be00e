#include "screen/fitter.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

Fitter::Fitter(WindowElements& windows, ScreenList& screens)
    : windows_(windows), screens_(screens) {}

void Fitter::setViewport(double width, double height) {
  if (!(width > 200 && height > 300)) return;
  if (std::abs(width - viewport_.w) < 2 && std::abs(height - viewport_.h) < 2) return;
  viewport_ = {width, height};
  restoreAll();
}

bool Fitter::known(WindowElement w) const {
  return std::any_of(saved_.begin(), saved_.end(), [&](const Saved& s) { return s.window == w; }) ||
         std::find(skipped_.begin(), skipped_.end(), w) != skipped_.end();
}

void Fitter::fit(int pid) {
  std::optional<WindowElement> w = windows_.focusedWindow(pid);
  if (!w) w = windows_.mainWindow(pid);
  if (!w) return;
  // A window is fitted at most once until restoreAll: moving it by hand
  // afterwards is the owner's choice.
  if (known(*w)) return;

  std::optional<bool> standard = windows_.isStandardWindow(*w);
  std::optional<bool> fullScreen = windows_.isFullScreen(*w);
  std::optional<Point> origin = windows_.position(*w);
  std::optional<Size> size = windows_.size(*w);
  if (standard != true || fullScreen == true || !origin || !size) {
    skipped_.push_back(*w);
    return;
  }
  saved_.push_back({*w, *origin, *size});

  // The picture, not the frame around it, takes the viewport's shape.
  Rect t = targetFrame(windows_.decorations(*w));
  // Size first so that the move is not refused for a window too big for its
  // new place, and size again in case the move changed what fits.
  windows_.setSize(*w, {t.w, t.h});
  windows_.setPosition(*w, {t.x, t.y});
  windows_.setSize(*w, {t.w, t.h});
}

void Fitter::restoreAll() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    windows_.setSize(it->window, it->size);
    windows_.setPosition(it->window, it->origin);
    windows_.setSize(it->window, it->size);
  }
  saved_.clear();
  skipped_.clear();
}

Rect Fitter::targetFrame(Size decorations) {
  std::vector<ScreenInfo> screens = screens_.screens();
  if (screens.empty()) return {0, 30, 430, 820};
  const Rect& f = screens.front().frame;
  const Rect& v = screens.front().visibleFrame;
  const Size& d = decorations;
  double a = viewport_.w / viewport_.h;
  double w = std::min(v.w - d.w, std::max(380.0, viewport_.w * 1.1));
  double h = w / a;
  if (h > v.h - 8 - d.h) {
    h = v.h - 8 - d.h;
    w = a * h;
  }
  // Four points below the top of the visible area, in top-left coordinates;
  // centred across the visible width.
  double y = f.h - (v.y + v.h) + 4;
  double x = v.x + (v.w - w - d.w) / 2;
  // std::round rounds half away from zero.
  return {std::round(x), std::round(y), std::round(w + d.w), std::round(h + d.h)};
}

}  // namespace kestrova
