// The focused element read through AT-SPI2 from a real Qt Widgets program
// and from Chromium, on a private Xvfb with openbox (:230 to :239) and a
// private session bus whose org.a11y.Bus starts the desktop's
// at-spi-bus-launcher. The Qt program is not told to expose its tree: the
// accessibility flag must be enough. Only Qt's event loop runs here, so
// libatspi's events arrive only when Qt's GLib dispatcher runs the GLib main
// context.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/accessibility_atspi.h"
#include "platform/linux/accessibility_flag.h"
#include "tests/support/fake_clock.h"
#include "tests/support/private_bus.h"
#include "tests/support/private_desktop.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

std::unique_ptr<test::TempFolder> runtime;
std::unique_ptr<test::PrivateDesktop> desktop;
std::unique_ptr<test::PrivateBus> session;

// The flag as the launcher reports it; none without an answer.
std::optional<bool> enabledFlag() {
  QDBusMessage get = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                    "org.freedesktop.DBus.Properties", "Get");
  get << QString("org.a11y.Status") << QString("IsEnabled");
  QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return std::nullopt;
  }
  return reply.arguments()[0].value<QDBusVariant>().variant().toBool();
}

// Sets the flag as the user's settings would have it.
void setEnabledFlag(bool enabled) {
  QDBusMessage set = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                    "org.freedesktop.DBus.Properties", "Set");
  set << QString("org.a11y.Status") << QString("IsEnabled")
      << QVariant::fromValue(QDBusVariant(enabled));
  QDBusConnection::sessionBus().call(set, QDBus::Block, 5000);
}

TEST(AccessibilityFlag, IsOnWhileItExistsAndTheEarlierValueComesBack) {
  ASSERT_TRUE(session && !session->address().empty()) << "no dbus-daemon";
  for (bool earlier : {false, true}) {
    setEnabledFlag(earlier);
    ASSERT_EQ(enabledFlag(), earlier);
    {
      AccessibilityFlag flag(QDBusConnection::sessionBus());
      EXPECT_TRUE(test::waitForQt([] { return enabledFlag() == true; }));
    }
    EXPECT_EQ(enabledFlag(), earlier);
  }
}

// The test program as a child: commands in, "ready" / "ok" out.
class FocusApp {
 public:
  FocusApp() {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QT_FOCUS_APP, {});
  }
  ~FocusApp() {
    process_.write("quit\n");
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }
  int pid() const { return static_cast<int>(process_.processId()); }
  // The next line it prints; empty after 10 s.
  std::string nextLine() {
    test::waitForQt([this] { return process_.canReadLine(); });
    return process_.readLine().trimmed().toStdString();
  }
  std::string command(const std::string& line) {
    process_.write((line + "\n").c_str());
    return nextLine();
  }

 private:
  QProcess process_;
};

// Counts the focus gains libatspi hands to a listener of the test's own.
class HeardFocus {
 public:
  HeardFocus() {
    listener_ = atspi_event_listener_new(&HeardFocus::heard, this, nullptr);
    atspi_event_listener_register(listener_, "object:state-changed:focused", nullptr);
  }
  ~HeardFocus() {
    atspi_event_listener_deregister(listener_, "object:state-changed:focused", nullptr);
    g_object_unref(listener_);
  }
  int gains = 0;

 private:
  static void heard(AtspiEvent* event, void* self) {
    if (event->detail1 == 1) ++static_cast<HeardFocus*>(self)->gains;
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }
  AtspiEventListener* listener_;
};

class AccessibilityAtspiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop && desktop->windowManagerReady()) << "no X display";
    ASSERT_TRUE(session && !session->address().empty()) << "no dbus-daemon";
    // Off until the flag turns it on; Qt reads it when it starts.
    setEnabledFlag(false);
    flag = std::make_unique<AccessibilityFlag>(QDBusConnection::sessionBus());
    ASSERT_TRUE(test::waitForQt([] { return enabledFlag() == true; }));
  }

  std::unique_ptr<AccessibilityFlag> flag;
};

TEST_F(AccessibilityAtspiTest, FollowsTheFocusedWidgetOfTheFrontAppThroughQtsEventLoop) {
  // Its clock stands still: after its first look, only events tell it where
  // the focus went.
  test::FakeClock clock;
  AccessibilityAtspi accessibility(clock);
  accessibility.setTimeout(std::chrono::milliseconds(2000));
  FocusApp app;
  ASSERT_EQ(app.nextLine(), "ready");
  ASSERT_EQ(app.command("move 100 120"), "ok");

  // The app learns who listens a moment after it starts, and announces
  // nothing until then: the focus moves until it does.
  {
    HeardFocus heard;
    ASSERT_TRUE(test::waitForQt([&] {
      return app.command("focus button") == "ok" && app.command("focus line") == "ok" &&
             heard.gains > 0;
    }));
  }
  std::optional<FocusedElement> line;
  test::waitForQt([&] {
    line = accessibility.focused(app.pid());
    return line && line->textEntry;
  });
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->textEntry);
  // Qt 6.4 gives no placeholder-text attribute: it says the placeholder as
  // the description.
  EXPECT_EQ(line->description, "Search notes");
  EXPECT_EQ(line->pid, app.pid());
  ASSERT_TRUE(line->extents);
  const Rect box = *line->extents;
  // Inside the 400x300 window whose frame is at (100, 120).
  EXPECT_GE(box.x, 100);
  EXPECT_GE(box.y, 120);
  EXPECT_GT(box.w, 0);
  EXPECT_GT(box.h, 0);
  EXPECT_LE(box.x + box.w, 100 + 400 + 20);
  EXPECT_LE(box.y + box.h, 120 + 300 + 40);

  // The event comes through Qt's event loop alone, with no call into
  // libatspi (each call also hands over the events that came meanwhile).
  HeardFocus heard;
  ASSERT_EQ(app.command("focus button"), "ok");
  ASSERT_TRUE(test::waitForQt([&] { return heard.gains >= 1; }));
  std::optional<FocusedElement> button;
  test::waitForQt([&] {
    button = accessibility.focused(app.pid());
    return button && button->name == "Save";
  });
  ASSERT_TRUE(button);
  EXPECT_EQ(button->name, "Save");
  EXPECT_FALSE(button->textEntry);
  EXPECT_EQ(button->placeholder, "");

  ASSERT_EQ(app.command("focus text"), "ok");
  std::optional<FocusedElement> text;
  test::waitForQt([&] {
    text = accessibility.focused(app.pid());
    return text && text->textEntry;
  });
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->textEntry);

  // Names longer than 1,000 characters are cut between characters.
  std::string longName;
  for (int i = 0; i < 1200; ++i) longName += "\u00e9";
  ASSERT_EQ(app.command("name " + longName), "ok");
  std::optional<FocusedElement> named;
  EXPECT_TRUE(test::waitForQt([&] {
    named = accessibility.focused(app.pid());
    return named && named->name == longName.substr(0, 2000);
  }));

  // Screen coordinates: the field moves with the window.
  ASSERT_EQ(app.command("focus line"), "ok");
  ASSERT_EQ(app.command("move 300 200"), "ok");
  std::optional<FocusedElement> moved;
  EXPECT_TRUE(test::waitForQt([&] {
    moved = accessibility.focused(app.pid());
    return moved && moved->extents &&
           *moved->extents == Rect{box.x + 200, box.y + 80, box.w, box.h};
  })) << (moved && moved->extents ? moved->extents->x : -1);

  // Another process is in front: nothing.
  EXPECT_FALSE(accessibility.focused(app.pid() + 1));
  EXPECT_FALSE(accessibility.focused(getpid()));
}

TEST_F(AccessibilityAtspiTest, FindsTheFocusGivenBeforeItStarted) {
  FocusApp app;
  {
    // Until the app shows its tree on the accessibility bus.
    AccessibilityAtspi earlier;
    ASSERT_EQ(app.nextLine(), "ready");
    ASSERT_TRUE(test::waitForQt([&] { return earlier.focused(app.pid()).has_value(); }));
  }
  ASSERT_EQ(app.command("focus button"), "ok");

  // No event is waited for: the first read finds it.
  AccessibilityAtspi accessibility;
  std::optional<FocusedElement> button = accessibility.focused(app.pid());
  ASSERT_TRUE(button);
  EXPECT_EQ(button->name, "Save");
}

// Chromium exposes its pages' elements only when told to (IsEnabled is not
// enough, and ScreenReaderEnabled is not to be set); its placeholder
// attribute has a name of its own.
TEST_F(AccessibilityAtspiTest, ReadsABrowsersFieldWithItsPlaceholder) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "no Chromium";
  AccessibilityAtspi accessibility;
  test::TempFolder profile;
  QProcess browser;
  browser.start(
      "/usr/bin/chromium",
      {"--no-sandbox", "--no-first-run", "--disable-gpu", "--force-renderer-accessibility",
       QString::fromStdString("--user-data-dir=" + profile.path()),
       "--app=data:text/html,<label>Find <input placeholder='Search notes' autofocus>"
       "</label>"});
  ASSERT_TRUE(browser.waitForStarted());
  const int pid = static_cast<int>(browser.processId());

  std::optional<FocusedElement> field;
  EXPECT_TRUE(test::waitForQt([&] {
    field = accessibility.focused(pid);
    return field && field->textEntry;
  }));
  if (field) {
    EXPECT_EQ(field->name, "Find");
    EXPECT_EQ(field->placeholder, "Search notes");
    EXPECT_TRUE(field->extents);
  }
  browser.terminate();
  if (!browser.waitForFinished(5000)) browser.kill();
}

// The display and the bus must be the test's own before anything connects:
// the process's session bus connection is made once and kept.
class DesktopEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // Qt, GLib and libdbus are not built with the sanitizer: every message
    // handed between their threads reads as a race.
    GTEST_SKIP() << "QtDBus and libatspi are not built with the thread sanitizer";
#endif
    // The launcher keeps the flag in the user's settings: keep them in memory.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // The launcher puts the accessibility bus's socket in the runtime folder
    // (the home folder's cache without one), under one name for every
    // launcher without a display: each test process has a folder of its own.
    runtime = std::make_unique<test::TempFolder>();
    setenv("XDG_RUNTIME_DIR", runtime->path().c_str(), 1);
    desktop = std::make_unique<test::PrivateDesktop>(230, 239);
    setenv("DISPLAY", desktop->display().c_str(), 1);
    session = std::make_unique<test::PrivateBus>(test::PrivateBus::Services::kStandard);
    session->exportAs("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    session.reset();
    desktop.reset();
    runtime.reset();
  }
};

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  ::testing::AddGlobalTestEnvironment(new kestrova::DesktopEnvironment);
  return RUN_ALL_TESTS();
}
