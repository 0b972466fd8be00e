#pragma once

#include <vector>

#include "base/geometry.h"
#include "screen/window_services.h"

namespace kestrova {

// Resizes the front app's window to a frame shaped like the viewer's picture
// area on the main screen, remembers the frame from before, and puts every
// fitted window back in `restoreAll`. Main sequence only.
// `windows` and `screens` must outlive the fitter.
class Fitter {
 public:
  struct Saved {
    WindowElement window;
    Point origin;
    Size size;
  };

  Fitter(WindowElements& windows, ScreenList& screens);

  // Ignored unless width > 200 and height > 300, and when both differ from
  // the stored viewport by less than 2 points. Otherwise stores it and
  // restores every fitted window, so the next tick fits anew.
  void setViewport(double width, double height);
  // Fits the focused (else main) window of the app once until `restoreAll`.
  void fit(int pid);
  // Puts the fitted windows back, newest first, and forgets `skipped`.
  void restoreAll();

  // The frame a fitted window gets, top-left points, each value rounded:
  // its picture, the frame less `decorations`, has the viewport's shape.
  Rect targetFrame(Size decorations = {});

  Size viewport() const { return viewport_; }
  const std::vector<Saved>& saved() const { return saved_; }
  const std::vector<WindowElement>& skipped() const { return skipped_; }

 private:
  bool known(WindowElement w) const;

  WindowElements& windows_;
  ScreenList& screens_;
  Size viewport_{390, 740};
  std::vector<Saved> saved_;  // oldest first
  std::vector<WindowElement> skipped_;
};

}  // namespace kestrova
