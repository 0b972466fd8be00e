/*
 * Sees the application's events through an event filter and, when a top-level widget changes,
 * gathers the frames of the visible windows and passes them to the callback if they differ from
 * the last report.
 */
#include "app/window_cover.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace kestrova {

WindowCover::WindowCover(std::function<void(std::vector<Rect>)> hide) : hide_(std::move(hide)) {
  again_.setSingleShot(true);
  again_.setInterval(300);
  connect(&again_, &QTimer::timeout, this, [this] { update(); });
  qApp->installEventFilter(this);
}

WindowCover::~WindowCover() { qApp->removeEventFilter(this); }

bool WindowCover::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
      if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
        update();
        // start() restarts a running timer, so a burst of moves leads to one late look, 300 ms
        // after its last event.
        again_.start();
      }
      break;
    default:
      break;
  }
  // False lets the event go on to its receiver.
  return false;
}

void WindowCover::update() {
  std::vector<Rect> frames;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible() || window->isMinimized()) continue;
    // The frame includes the title bar the window manager draws.
    const QRect frame = window->frameGeometry();
    if (frame.isEmpty()) continue;
    frames.push_back(Rect{double(frame.x()), double(frame.y()), double(frame.width()),
                          double(frame.height())});
  }
  // Without reported_, a first empty list would equal the initial last_ and never be reported.
  if (reported_ && frames == last_) return;
  reported_ = true;
  last_ = frames;
  hide_(std::move(frames));
}

}  // namespace kestrova
