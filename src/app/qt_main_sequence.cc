/*
 * Puts tasks on Qt's event loop by queueing them to a bare QObject, which ties them to the thread
 * that built it.
 */
#include "app/qt_main_sequence.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <chrono>

namespace kestrova {

QtMainSequence::QtMainSequence() : context_(new QObject()) {}

QtMainSequence::~QtMainSequence() { delete context_; }

void QtMainSequence::post(Task task) {
  QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

DelayedTask QtMainSequence::postDelayed(Duration delay, Task task) {
  auto [handle, guarded] = DelayedTask::make(std::move(task));
  // Rounds up so that no part of the delay is cut off: 1.2 ms becomes 2 ms, not 1.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
  // QTimer must be armed on the thread that owns the context.
  QMetaObject::invokeMethod(
      context_,
      [context = context_, ms, guarded = std::move(guarded)] {
        // The delay counts from here, when the event loop reaches this step, not from the call.
        QTimer::singleShot(ms, context, guarded);
      },
      Qt::QueuedConnection);
  return handle;
}

bool QtMainSequence::isCurrent() const { return QThread::currentThread() == context_->thread(); }

}  // namespace kestrova
