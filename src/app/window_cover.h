#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

#include "base/geometry.h"

namespace kestrova {

// Follows this program's own visible windows (the settings window, its
// alerts, a menu Qt draws itself) and reports their frames in display
// points whenever one is shown, hidden, moved or resized, so that viewers'
// pictures never show them: the settings window carries the owner's key.
// Installed on the application; main thread only.
class WindowCover final : public QObject {
 public:
  // `hide` receives the frames of every visible window, empty when none.
  explicit WindowCover(std::function<void(std::vector<Rect>)> hide);
  ~WindowCover() override;

  // Reports the frames now.
  void update();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const std::function<void(std::vector<Rect>)> hide_;
  // Looks again a little after each event: the window manager's frame
  // arrives after the window is shown.
  QTimer again_;
  std::vector<Rect> last_;
  bool reported_ = false;
};

}  // namespace kestrova
