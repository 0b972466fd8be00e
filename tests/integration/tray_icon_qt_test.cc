// The tray's menu and icon drawn from its model, and the icon made only once
// a tray host is there, on a private Xvfb.
#include "app/tray_icon_qt.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QImage>
#include <string>
#include <vector>

#include "platform/linux/tray_host.h"
#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/private_desktop.h"

namespace kestrova {
namespace {

// Feeds a real QtTray from a TrayModel and compares what the tray shows with fixed expectations.
// The tests change the fixture's data, call the model's fill or paint methods, then read the menu
// or the icon back from the tray. Triggered items run the callbacks built by recording(), which
// append to one list, so the order of calls is checked too. The last test plays the tray host
// itself by owning the X selection that marks one.
struct Recorded {
  std::vector<std::string> calls;
};

// The callbacks hold r by reference, so it has to outlive the tray. The fixture owns it, and each
// test's tray is a local that goes first.
QtTray::Actions recording(Recorded& r) {
  QtTray::Actions a;
  a.showWindow = [&r] { r.calls.push_back("showWindow"); };
  a.newCode = [&r] { r.calls.push_back("newCode"); };
  a.copyLink = [&r] { r.calls.push_back("copyLink"); };
  a.toggleSharing = [&r] { r.calls.push_back("toggleSharing"); };
  a.checkForUpdates = [&r] { r.calls.push_back("checkForUpdates"); };
  a.quit = [&r] { r.calls.push_back("quit"); };
  a.forgetDevice = [&r](std::optional<std::string> id, const std::string& title) {
    r.calls.push_back("forget " + id.value_or("(none)") + " " + title);
  };
  return a;
}

// Separators become "---", so a comparison covers the grouping as well as the texts.
std::vector<std::string> items(QMenu& menu) {
  std::vector<std::string> names;
  for (QAction* a : menu.actions()) {
    names.push_back(a->isSeparator() ? "---" : a->text().toStdString());
  }
  return names;
}

class QtTrayTest : public ::testing::Test {
 protected:
  test::FakeClock clock;
  test::ManualSequence main{clock};
  std::vector<PairedDevice> devices;
  // The devices callback copies the fixture's list when it is called, so a test sets devices first
  // and then calls fillDevicesMenu().
  TrayModel model{main, [this] {
                    TrayModel::Parts parts;
                    parts.devices = [this] { return devices; };
                    parts.sessionCount = [] { return std::size_t{2}; };
                    return parts;
                  }()};
  TrayHostProbe probe{std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""};
  Recorded recorded;
};

TEST_F(QtTrayTest, TheMenuFollowsTheModelAndItsItemsCallTheActions) {
  QtTray tray(model, probe, recording(recorded));
  EXPECT_EQ(items(tray.menu()),
            (std::vector<std::string>{"Open Kestrova…", "New pairing code", "Copy link", "---",
                                      "Paired devices", "---", "Stop Sharing",
                                      "Check for Updates…", "Quit Kestrova"}));

  PairedDevice ann;
  ann.id = "d1";
  ann.name = "Ann";
  ann.owner = true;
  PairedDevice tom;
  tom.id = "d2";
  // Qt menus read a single & as a shortcut mark, so the item's text must double it, while the
  // title given to forgetDevice keeps the plain name.
  tom.name = "Tom & <b>Jerry</b>";
  devices = {ann, tom};
  model.fillDevicesMenu();
  model.paintSharing(true);
  // Positions count separators: 0 to 2 are the first items, 3 a separator, 4 the devices submenu.
  QMenu* sub = tray.menu().actions()[4]->menu();
  ASSERT_TRUE(sub);
  EXPECT_EQ(items(*sub), (std::vector<std::string>{"Ann (owner)", "Tom && <b>Jerry</b>"}));
  EXPECT_EQ(sub->actions()[1]->toolTip().toStdString(), "Click to remove this device");
  EXPECT_EQ(tray.menu().actions()[6]->text().toStdString(), "Resume Sharing");

  sub->actions()[1]->trigger();
  // An item whose data is no device id does nothing but say so.
  sub->actions()[0]->setData(QVariant(7));
  sub->actions()[0]->trigger();
  // Leaves out the separators at 3 and 5 and the submenu at 4.
  for (int i : {0, 1, 2, 6, 7, 8}) tray.menu().actions()[i]->trigger();
  EXPECT_EQ(recorded.calls,
            (std::vector<std::string>{"forget d2 Tom & <b>Jerry</b>", "forget (none) Ann (owner)",
                                      "showWindow", "newCode", "copyLink", "toggleSharing",
                                      "checkForUpdates", "quit"}));

  // Filling again drops the old items.
  devices = {tom};
  // The sub pointer from before is read again below, so a refill must keep the same QMenu and
  // change only its items.
  model.fillDevicesMenu();
  QApplication::processEvents();
  EXPECT_EQ(items(*sub), (std::vector<std::string>{"Tom && <b>Jerry</b>"}));
}

TEST_F(QtTrayTest, TheIconIsGreyWhilePausedAndCarriesTheViewerCount) {
  QtTray tray(model, probe, recording(recorded));
  model.paintSharing(false);
  const QImage sharing = tray.currentIcon().pixmap(64, 64).toImage();
  model.paintSharing(true);
  const QImage paused = tray.currentIcon().pixmap(64, 64).toImage();
  EXPECT_NE(sharing, paused);
  // Equal red, green and blue mean a colour without hue.
  const QColor corner = paused.pixelColor(8, 8);
  EXPECT_EQ(corner.red(), corner.green());
  EXPECT_EQ(corner.green(), corner.blue());
  // Back to the unpaused look first, so that the badge is the only difference from the first
  // image.
  model.paintSharing(false);
  model.fillSessions();
  EXPECT_EQ(model.badge, 2);
  EXPECT_NE(tray.currentIcon().pixmap(64, 64).toImage(), sharing);
}

TEST_F(QtTrayTest, TheIconIsMadeOnlyOnceATrayHostIsThere) {
  QtTray tray(model, probe, recording(recorded));
  tray.start();
  EXPECT_FALSE(tray.iconShown());

  // An XEmbed tray takes its selection.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const char name[] = "_NET_SYSTEM_TRAY_S0";
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  xcb_set_selection_owner(c, window, atom->atom, XCB_CURRENT_TIME);
  free(atom);
  // Waiting for any reply flushes the queued requests, and the server handles a connection's
  // requests in order, so the selection is owned once this returns.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  EXPECT_TRUE(test::waitUntil([&] {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    return tray.iconShown();
  }));
  // Closing the connection gives up the selection, so it stays open until the icon has been seen.
  xcb_disconnect(c);
}

}  // namespace
}  // namespace kestrova
