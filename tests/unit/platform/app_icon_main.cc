#include <gtest/gtest.h>

#include <QGuiApplication>

// SVG icons that draw text need fonts, which need a QGuiApplication; the
// offscreen platform gives one without a display.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
