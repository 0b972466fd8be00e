#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <functional>

#include "tests/support/private_desktop.h"

namespace kestrova::test {

// `waitUntil` for answers that arrive through Qt's event loop (D-Bus
// replies): runs the loop's pending work, including deferred deletes, at
// every look.
inline bool waitForQt(const std::function<bool()>& done) {
  return waitUntil([&] {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return done();
  });
}

}  // namespace kestrova::test
