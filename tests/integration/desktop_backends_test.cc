// The display's back-ends opened together on private X servers that each
// lack one extension: every part present or missing on its own, with its
// reason, and nothing at all only when the display does not answer.
#include "platform/linux/desktop_backends.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/display_checks.h"
#include "tests/support/private_desktop.h"

namespace kestrova {
namespace {

// What each part's reason is; empty for a part that is present.
struct Parts {
  std::string capture;
  std::string windows;
  std::string poster;
  std::string layout;
  std::string pointer;
  bool operator==(const Parts&) const = default;
};

void PrintTo(const Parts& p, std::ostream* os) {
  *os << "{capture: '" << p.capture << "', windows: '" << p.windows << "', poster: '" << p.poster
      << "', layout: '" << p.layout << "', pointer: '" << p.pointer << "'}";
}

Parts reasons(const DesktopBackends& b) {
  // A present part has no reason, a missing one always has.
  EXPECT_EQ(bool(b.capture), b.capture.missing.empty());
  EXPECT_EQ(bool(b.captureSequence), bool(b.capture));
  EXPECT_EQ(bool(b.windows), b.windows.missing.empty());
  EXPECT_EQ(bool(b.poster), b.poster.missing.empty());
  EXPECT_EQ(bool(b.layout), b.layout.missing.empty());
  EXPECT_EQ(bool(b.pointer), b.pointer.missing.empty());
  EXPECT_TRUE(b.h264 && b.jpeg);
  EXPECT_TRUE(b.display) << b.display.missing;  // it uses what extensions it finds
  EXPECT_TRUE(b.lock) << b.lock.missing;        // it needs no extension
  EXPECT_TRUE(b.lockQuery) << b.lockQuery.missing;
  return {b.capture.missing, b.windows.missing, b.poster.missing, b.layout.missing,
          b.pointer.missing};
}

TEST(DesktopBackends, EachPartIsThereOrSaysWhyNot) {
  struct Case {
    std::vector<std::string> serverOptions;
    Parts expected;
  };
  const std::vector<Case> cases = {
      // Server options, then the reasons: capture, windows, poster, layout, pointer.
      {{}, {"", "", "", "", ""}},
      {{"-extension", "XTEST"}, {"", "", "the X display lacks XTEST", "", ""}},
      {{"-extension", "DAMAGE"}, {"the X display lacks DAMAGE", "", "", "", ""}},
      {{"-extension", "MIT-SHM"}, {"the X display lacks MIT-SHM", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serverOptions.empty() ? "every extension" : c.serverOptions[1]);
    test::PrivateDesktop desktop(160, 169, "640x480x24", c.serverOptions);
    if (desktop.display().empty()) GTEST_SKIP() << "no free display :160-:169";
    std::string error;
    auto backends = DesktopBackends::open(desktop.display(), &error);
    ASSERT_TRUE(backends) << error;
    EXPECT_EQ(reasons(*backends), c.expected);
    // What the settings show of it.
    const DisplayChecks checks = checkDisplay(&*backends, "");
    EXPECT_EQ(checks.screenOK, c.expected.capture.empty());
    EXPECT_EQ(checks.screenProblem, c.expected.capture);
    EXPECT_EQ(checks.accessOK, c.expected.poster.empty());
    if (backends->capture) {
      EXPECT_EQ(backends->capture.value->mainDisplayBounds(), (Rect{0, 0, 640, 480}));
    }
    if (backends->pointer) {
      EXPECT_TRUE(backends->pointer.value->pointer());
    }
  }
}

TEST(DesktopBackends, FailAsAWholeOnlyWhenTheDisplayDoesNotAnswer) {
  // A display number no server here has claimed.
  std::string nobody;
  for (int n = 4000; n < 4100 && nobody.empty(); ++n) {
    struct stat st;
    if (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) != 0 &&
        stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) != 0) {
      nobody = ":" + std::to_string(n);
    }
  }
  ASSERT_FALSE(nobody.empty());
  std::string error;
  EXPECT_FALSE(DesktopBackends::open(nobody, &error));
  EXPECT_EQ(error, "cannot open the X display");
  const DisplayChecks checks = checkDisplay(nullptr, error);
  EXPECT_FALSE(checks.screenOK || checks.accessOK);
  EXPECT_EQ(checks.screenProblem, "cannot open the X display");
}

}  // namespace
}  // namespace kestrova
