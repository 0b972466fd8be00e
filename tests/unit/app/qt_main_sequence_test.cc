/*
 * Checks in a real Qt event loop that posts from another thread run in order on the main thread,
 * and that a cancelled delayed task does not run.
 */
#include "app/qt_main_sequence.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <thread>
#include <vector>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

TEST(QtMainSequence, RunsPostsFromAnyThreadInOrderOnTheMainThread) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QtMainSequence main;
  std::vector<int> ran;
  EXPECT_TRUE(main.isCurrent());

  main.postDelayed(30ms, [&] { ran.push_back(99); }).cancel();
  main.postDelayed(10ms, [&] {
    EXPECT_TRUE(main.isCurrent());
    ran.push_back(3);
    QCoreApplication::quit();
  });
  std::thread other([&] {
    EXPECT_FALSE(main.isCurrent());
    main.post([&] { ran.push_back(1); });
    main.post([&] { ran.push_back(2); });
  });
  // Joining first means both posts are queued before the loop starts, so 1 and 2 are expected
  // ahead of the delayed 3.
  other.join();
  QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });  // a hang fails, not blocks
  ASSERT_EQ(app.exec(), 0);
  // Let the cancelled task's time pass too.
  QTimer::singleShot(40, [] { QCoreApplication::quit(); });
  app.exec();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace kestrova
