// The settings window with real Qt widgets on a private X display: which
// pane opens, where the frame reopens, what its buttons call, and what the
// window does when the model changes. The window's timers run on a manual
// sequence with a fake clock while the test pumps Qt's events.
#include "app/settings_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/settings_pane_view.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_settings_sources.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/private_bus.h"
#include "tests/support/private_desktop.h"
#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::FakeSettingsSources;
using test::ManualSequence;

// The direct address that refresh() hands to the model; the copy tests expect it back unchanged.
const std::string kDirect = "http://192.168.1.20:9248/";
// Holds tags, an ampersand and a quoted attribute. QLabel::text() returns its source string even
// when it renders rich text, so the tests that use this name check textFormat() as well as the
// text.
const std::string kMarkupName = "<b>Ann</b> & <a href=\"x\">Bob</a>";

// Resolves below XDG_CONFIG_HOME, which main() points at a temporary folder before the first test
// runs. Without that these calls would edit the user's own settings.
QSettings frameStore() { return QSettings("Velmorin", "Kestrova"); }

// Runs Qt's queued events, widgets' deferred deletion included, and the
// window's due tasks.
void pump() {
  // Handling one event can post others, such as a layout pass after a deletion, so one round may
  // not settle the widgets. DeferredDelete is sent by name because processEvents() leaves those
  // events queued when no event loop is running.
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

// Builds a model on fake sources and records each action and hook as a string in calls. Tests
// compare the whole vector, so an extra or repeated call fails as surely as a missing one. The
// window receives the model and the sequence by reference or pointer-like use, so tests hold it in
// a local that is destroyed before these members.
class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings outlive a single test, so a frame stored by an earlier one would otherwise
    // decide where this test's window opens.
    frameStore().remove("KestrovaSettings");
    fake.currentCode = "123456";
    // The code bar test counts on these ten seconds: five seconds later the bar must stand at
    // half.
    fake.expires = clock.monoNow() + 10s;
    fake.owner = "ownerkey";
    // One fake fills all six source roles, so a test changes any of them through the same object.
    // The fixed locale and time zone keep dates from varying with the machine.
    model = std::make_unique<SettingsModel>(
        SettingsModel::Sources{&fake, &fake, &fake, &fake, &fake, &fake}, clock, "Studio",
        std::make_unique<MediumDate>("en_US", "UTC"));
    auto& a = model->actions;
    // The suffixes make each combination distinct: id "r1" with allow and asOwner both true is
    // recorded as "answer r1 allow owner".
    a.answer = [this](const std::string& id, bool allow, bool asOwner) {
      calls.push_back("answer " + id + (allow ? " allow" : " deny") + (asOwner ? " owner" : ""));
    };
    a.disconnectSession = [this](int row) {
      calls.push_back("disconnectSession " + std::to_string(row));
    };
    a.forgetDevice = [this](const std::string& id) { calls.push_back("forgetDevice " + id); };
    a.resetLink = [this] { calls.push_back("resetLink"); };
    a.newCode = [this] { calls.push_back("newCode"); };
    a.downloadUpdate = [this] { calls.push_back("downloadUpdate"); };
    a.checkUpdates = [this] { calls.push_back("checkUpdates"); };
    a.stopSharing = [this] { calls.push_back("stopSharing"); };
    a.resumeSharing = [this] { calls.push_back("resumeSharing"); };
    a.quit = [this] { calls.push_back("quit"); };
    refresh();
  }

  // Tests edit the fake in place and then call this to have the model take up the change. An edit
  // made before open() needs it too, or the window starts from the earlier state.
  void refresh() { model->refresh(true, true, kDirect); }

  // Returns a window that is already exposed on the display, because sizes, positions and
  // visibility are not dependable before then. The caller owns it, and pane is the raw word a user
  // would start with, not a Pane value.
  std::unique_ptr<SettingsWindow> open(std::string_view pane = "general") {
    SettingsWindow::Hooks hooks;
    hooks.setStayAwake = [this](bool on) {
      calls.push_back(on ? "stayAwake on" : "stayAwake off");
    };
    hooks.copy = [this](const std::string& text, bool ownerOnly) {
      calls.push_back("copy " + text + (ownerOnly ? " ownerOnly" : ""));
    };
    PaneFacts facts;
    facts.version = "1.4.0";
    auto window =
        std::make_unique<SettingsWindow>(*model, main, clock, facts, hooks, pane, appIcon());
    window->show();
    // windowHandle() is null until the native window exists, hence the check before isExposed().
    // This is an EXPECT because gtest's ASSERT macros return void and cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(test::waitUntil([&] {
      pump();
      return window->windowHandle() && window->windowHandle()->isExposed();
    }));
    pump();
    return window;
  }

  // Runs the timers that fall due within d, then pumps so that the widgets have caught up before
  // the test looks at them.
  void advance(Duration d) {
    main.advance(d);
    pump();
  }

  // The token is built from the id, so devices with different ids also have different tokens:
  // "id-ann" gets "token-id-ann".
  PairedDevice device(std::string id, std::string name) {
    PairedDevice d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.token = "token-" + d.id;
    d.added = clock.wallNow();
    d.verifiedAt = clock.wallNow();
    return d;
  }

  // A missing label gives an empty string, so the comparison in the test fails with a message
  // instead of dereferencing null.
  static QString title(SettingsWindow& w) {
    auto* label = w.findChild<QLabel*>("paneTitle");
    return label ? label->text() : QString();
  }

  // Matches the exact text and skips hidden buttons; null means there is none. With several
  // matches it takes the first in the object tree, which need not be the topmost on screen.
  static QPushButton* button(SettingsWindow& w, const QString& text) {
    for (auto* b : w.findChildren<QPushButton*>()) {
      if (b->text() == text && b->isVisible()) return b;
    }
    return nullptr;
  }

  // Unlike button(), this also finds hidden labels. Expecting no result therefore demands that the
  // label is gone or reads differently, not merely that it is out of sight.
  static QLabel* label(QWidget& w, const QString& text) {
    for (auto* l : w.findChildren<QLabel*>()) {
      if (l->text() == text) return l;
    }
    return nullptr;
  }

  // A closed box may still exist until its deletion is processed, so visibility decides whether an
  // alert is open.
  static QMessageBox* alert(SettingsWindow& w) {
    for (auto* box : w.findChildren<QMessageBox*>()) {
      if (box->isVisible()) return box;
    }
    return nullptr;
  }

  QScreen* screen() { return QGuiApplication::primaryScreen(); }

  // Declaration order matters: main is built from clock, and model holds pointers to fake. Members
  // are destroyed in reverse, so the model goes before what it uses.
  FakeClock clock;
  ManualSequence main{clock};
  FakeSettingsSources fake;
  std::unique_ptr<SettingsModel> model;
  std::vector<std::string> calls;
};

TEST_F(SettingsWindowTest, OpensThePaneNamedAtStartAndGeneralForAnyOtherWord) {
  struct Case {
    const char* raw;
    Pane pane;
    const char* title;
  };
  // Matching is case-sensitive: "letIn" opens its pane, while "LetIn" falls back to General just
  // like "nonsense" or an empty word.
  const Case cases[] = {
      {"letIn", Pane::LetIn, "Let Someone In"},  {"yours", Pane::Yours, "Your Own Devices"},
      {"about", Pane::About, "About & Updates"}, {"LetIn", Pane::General, "General"},
      {"nonsense", Pane::General, "General"},    {"", Pane::General, "General"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto w = open(c.raw);
    EXPECT_EQ(w->pane(), c.pane);
    EXPECT_EQ(title(*w), QString::fromUtf8(c.title));
    EXPECT_EQ(w->windowTitle(), "Kestrova");
    EXPECT_EQ(w->minimumSize(), QSize(720, 500));
  }
}

TEST_F(SettingsWindowTest, TheSidebarHeaderNamesTheComputerAndCannotBeChosen) {
  // Starts away from General, so a click on the header that fell back to the default pane would be
  // noticed.
  auto w = open("about");
  auto* sidebar = w->findChild<QListWidget*>("sidebar");
  ASSERT_TRUE(sidebar);
  QWidget* header = sidebar->itemWidget(sidebar->item(0));
  ASSERT_TRUE(header);
  EXPECT_TRUE(label(*header, "Studio"));
  EXPECT_TRUE(label(*header, "At home only"));
  // A list widget receives its mouse events on the viewport, and visualItemRect() is in viewport
  // coordinates, so the click must go there and not to the list itself.
  QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {},
                    sidebar->visualItemRect(sidebar->item(0)).center());
  pump();
  EXPECT_EQ(w->pane(), Pane::About);

  // Finds the row by its label, so the test does not depend on the order of the sidebar. Items
  // without a widget are passed over.
  for (int i = 0; i < sidebar->count(); ++i) {
    QWidget* row = sidebar->itemWidget(sidebar->item(i));
    if (!row || !label(*row, "Devices")) continue;
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {},
                      sidebar->visualItemRect(sidebar->item(i)).center());
  }
  pump();
  EXPECT_EQ(w->pane(), Pane::Devices);
  EXPECT_EQ(title(*w), "Devices");
}

TEST_F(SettingsWindowTest, ClosingHidesTheWindowWhichCanBeShownAgain) {
  auto w = open();
  // close() returns true when the close event was accepted. The object survives it because the
  // test still owns the window.
  EXPECT_TRUE(w->close());
  pump();
  EXPECT_FALSE(w->isVisible());
  w->show();
  EXPECT_TRUE(test::waitUntil([&] {
    pump();
    return w->windowHandle()->isExposed();
  }));
  EXPECT_EQ(title(*w), "General");
}

TEST_F(SettingsWindowTest, TheFrameReopensWhereTheUserLeftIt) {
  {
    // The inner scope destroys the first window, so the second can learn the frame only from what
    // was stored.
    auto w = open();
    w->resize(900, 700);
    w->move(40, 40);
    // On X11 moves and resizes are requests that take effect later. Closing before both have
    // arrived could store a frame the test did not ask for.
    ASSERT_TRUE(test::waitUntil([&] {
      pump();
      return w->frameGeometry().topLeft() == QPoint(40, 40) && w->size() == QSize(900, 700);
    }));
    w->close();
  }
  auto again = open();
  EXPECT_TRUE(test::waitUntil([&] {
    pump();
    return again->frameGeometry().topLeft() == QPoint(40, 40);
  })) << again->frameGeometry().x()
      << "," << again->frameGeometry().y();
  EXPECT_EQ(again->size(), QSize(900, 700));
}

TEST_F(SettingsWindowTest, AFrameTooNarrowOrUnreadableReopensCentredAtTheDefaultSize) {
  // A plain window may be narrower than the settings window allows.
  QByteArray narrow;
  {
    QWidget plain;
    // 600 is below the settings window's minimum width of 720. Since saveGeometry() writes a
    // well-formed value, this case reaches the width rule, whereas "junk" already fails to be read
    // as a geometry.
    plain.resize(600, 500);
    plain.move(40, 40);
    plain.show();
    ASSERT_TRUE(test::waitUntil([&] {
      pump();
      return plain.windowHandle()->isExposed() && plain.width() == 600;
    }));
    narrow = plain.saveGeometry();
  }
  const QByteArray cases[] = {narrow, QByteArray("junk"), QByteArray()};
  for (const auto& saved : cases) {
    // The length tells the cases apart in a failure: 4 is "junk" and 0 is the empty array.
    SCOPED_TRACE(saved.size());
    frameStore().setValue("KestrovaSettings", saved);
    auto w = open();
    EXPECT_EQ(w->size(), QSize(820, 600));
    QPoint middle = w->geometry().center();
    // The available area leaves out space reserved by panels, so it is the centre of that area
    // that counts, not of the whole screen. The small horizontal tolerance absorbs rounding and
    // frame borders.
    QPoint screenMiddle = screen()->availableGeometry().center();
    // The title bar moves the content down by its height.
    EXPECT_LE(std::abs(middle.x() - screenMiddle.x()), 2);
    EXPECT_LE(std::abs(middle.y() - screenMiddle.y()), 40);
  }
}

TEST_F(SettingsWindowTest, ButtonsCallTheirActions) {
  fake.pending = {{"r1", "Ann", false}, {"r2", "Tom", true}};
  Session s;
  s.name = "Phone";
  s.since = clock.wallNow();
  // The same session twice gives two rows with equal text, so only the row number can tell their
  // Disconnect buttons apart.
  fake.sessionList = {s, s};
  // An available version is what puts Download Update on the About pane; the second half of the
  // test clears it to get Check Now.
  fake.available = "2.0";
  refresh();
  struct Case {
    const char* pane;
    const char* button;
    int index;  // which of the buttons with this label
    const char* call;
  };
  const Case cases[] = {
      {"general", "Stop Sharing", 0, "stopSharing"},
      {"requests", "Allow as My Device", 0, "answer r1 allow owner"},
      {"requests", "Allow", 0, "answer r1 allow"},
      {"requests", "Don\u2019t Allow", 1, "answer r2 deny"},
      {"requests", "Allow", 1, "answer r2 allow"},
      {"connected", "Disconnect", 1, "disconnectSession 1"},
      {"connected", "Stop Sharing", 0, "stopSharing"},
      {"letIn", "New Code", 0, "newCode"},
      {"about", "Download Update", 0, "downloadUpdate"},
      {"about", "Quit Kestrova", 0, "quit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pane) + " " + c.button);
    auto w = open(c.pane);
    std::vector<QPushButton*> found;
    for (auto* b : w->findChildren<QPushButton*>()) {
      // The whole label is compared, so "Allow" does not also collect "Allow as My Device".
      if (b->text() == QString::fromUtf8(c.button)) found.push_back(b);
    }
    // findChildren() follows the object tree, not the screen. Mapping each button's origin to its
    // window gives heights that can be compared even when the buttons have different parents.
    std::sort(found.begin(), found.end(), [](QPushButton* a, QPushButton* b) {
      return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y();
    });
    // Stops the test here if too few buttons were found, because found[c.index] would read past
    // the end.
    ASSERT_GT(found.size(), static_cast<std::size_t>(c.index));
    // Cleared after opening, so the comparison below covers the click alone and expects exactly
    // one call.
    calls.clear();
    QTest::mouseClick(found[c.index], Qt::LeftButton);
    pump();
    EXPECT_EQ(calls, std::vector<std::string>{c.call});
  }

  // Paused sharing and no available update swap in the opposite buttons, which cannot be on screen
  // together with those tested above.
  fake.isPaused = true;
  fake.available.reset();
  refresh();
  for (auto [pane, text, call] : {std::tuple{"general", "Resume Sharing", "resumeSharing"},
                                  std::tuple{"about", "Check Now", "checkUpdates"}}) {
    auto w = open(pane);
    calls.clear();
    ASSERT_TRUE(button(*w, text)) << text;
    button(*w, text)->click();
    EXPECT_EQ(calls, std::vector<std::string>{call});
  }
}

TEST_F(SettingsWindowTest, ButtonsThatNameAPaneShowIt) {
  auto w = open();
  button(*w, "Show Code")->click();
  pump();
  EXPECT_EQ(w->pane(), Pane::Yours);
  EXPECT_EQ(title(*w), "Your Own Devices");
  // Switching panes stays inside the window: no model action or hook may run.
  EXPECT_TRUE(calls.empty());
}

TEST_F(SettingsWindowTest, TheStayAwakeSwitchTellsTheHook) {
  auto w = open("setup");
  auto boxes = w->findChildren<QCheckBox*>();
  // Requiring exactly one check box ensures that boxes[0] is the stay-awake switch. It starts
  // checked, so a single click has to report "off".
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0]->isChecked());
  QTest::mouseClick(boxes[0], Qt::LeftButton);
  pump();
  EXPECT_EQ(calls, std::vector<std::string>{"stayAwake off"});
}

TEST_F(SettingsWindowTest, DisconnectingADeviceAsksFirstInAWindowModalAlert) {
  fake.deviceList = {device("id-ann", "Ann")};
  refresh();
  auto w = open("devices");
  // Cancel and Escape leave the device alone; only the destructive button forgets it.
  for (int i = 0; i < 2; ++i) {
    // click() has to return while the alert is still open. An alert run in its own nested event
    // loop would hold the test on this line.
    button(*w, "Disconnect\u2026")->click();
    pump();
    QMessageBox* box = alert(*w);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), "Disconnect \u201cAnn\u201d?");
    EXPECT_EQ(box->informativeText(), "It\u2019s cut off now and needs a new code to get back in.");
    if (i == 0) {
      QTest::keyClick(box, Qt::Key_Escape);
    } else {
      // If the box has no standard Cancel button, its first button is used as the one that
      // cancels.
      box->button(QMessageBox::Cancel) ? box->button(QMessageBox::Cancel)->click()
                                       : box->buttons()[0]->click();
    }
    pump();
    EXPECT_FALSE(alert(*w));
  }
  EXPECT_TRUE(calls.empty());

  button(*w, "Disconnect\u2026")->click();
  pump();
  QMessageBox* box = alert(*w);
  ASSERT_TRUE(box);
  for (auto* b : box->buttons()) {
    // The alert's button has no ellipsis, unlike the one in the pane that opened it. If no button
    // matches, nothing is clicked and the check on calls fails.
    if (b->text() == "Disconnect") b->click();
  }
  pump();
  EXPECT_EQ(calls, std::vector<std::string>{"forgetDevice id-ann"});
}

TEST_F(SettingsWindowTest, TheSharedLinkGetsANewKeyOnlyAfterItsAlert) {
  fake.deviceList = {device("id-link", std::string(ownerLinkName))};
  fake.deviceList[0].owner = true;
  refresh();
  auto w = open("devices");
  button(*w, "New Link…")->click();
  pump();
  QMessageBox* box = alert(*w);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), "Give your own link a new key?");
  EXPECT_EQ(box->informativeText(),
            "Everything on the old link is cut off. Your own devices scan the new QR code once.");
  // Raising the alert must not reset anything yet; the call may come only from the confirming
  // button.
  EXPECT_TRUE(calls.empty());
  for (auto* b : box->buttons()) {
    if (b->text() == "Make a New Link") b->click();
  }
  pump();
  EXPECT_EQ(calls, std::vector<std::string>{"resetLink"});
}

TEST_F(SettingsWindowTest, ANewRequestBringsItsPaneForwardAndItsGoingDoesNotGoBack) {
  fake.deviceList = {device("id-ann", "Ann")};
  refresh();
  auto w = open("devices");
  // A refresh that brings no new request must leave the user's pane alone.
  refresh();
  pump();
  EXPECT_EQ(w->pane(), Pane::Devices);

  fake.pending = {{"r1", "Ann", false}};
  refresh();
  pump();
  EXPECT_EQ(w->pane(), Pane::Requests);
  EXPECT_EQ(title(*w), "Sign-In Requests");

  // Goes back by hand while the request is still pending, so the next refresh tests that its
  // removal causes no further switch.
  w->selectPane(Pane::Devices);
  fake.pending.clear();
  refresh();
  pump();
  EXPECT_EQ(w->pane(), Pane::Devices);
  EXPECT_EQ(title(*w), "Devices");
}

TEST_F(SettingsWindowTest, TheVisiblePaneAndTheBadgesFollowTheModel) {
  auto w = open();
  EXPECT_TRUE(label(*w, "Nobody is connected"));
  EXPECT_FALSE(w->findChild<QLabel*>("badge-connected")->isVisible());
  // Scrolled down, the pane stays where the user is when it is redrawn.
  auto* scroll = w->findChild<QScrollArea*>()->verticalScrollBar();
  scroll->setValue(scroll->maximum());
  int scrolled = scroll->value();
  // If the pane fitted without scrolling, the position would be 0 before and after, and the
  // comparison below would prove nothing.
  ASSERT_GT(scrolled, 0);
  Session s;
  s.name = "Phone";
  s.since = clock.wallNow();
  fake.sessionList = {s, s, s};
  refresh();
  pump();
  // The scroll area is looked up again, since a redraw is free to replace it and the old pointer
  // could then dangle.
  EXPECT_EQ(w->findChild<QScrollArea*>()->verticalScrollBar()->value(), scrolled);
  EXPECT_FALSE(label(*w, "Nobody is connected"));
  EXPECT_TRUE(label(*w, "3 connected now"));
  auto* badge = w->findChild<QLabel*>("badge-connected");
  ASSERT_TRUE(badge);
  EXPECT_TRUE(badge->isVisible());
  EXPECT_EQ(badge->text(), "3");
  // Badges are independent: three sessions show the connected badge while the requests badge, with
  // nothing to count, stays hidden.
  EXPECT_FALSE(w->findChild<QLabel*>("badge-requests")->isVisible());
}

TEST_F(SettingsWindowTest, CopyButtonsReadCopiedForOneAndAHalfSeconds) {
  auto w = open("letIn");
  ASSERT_TRUE(button(*w, "Copy"));
  button(*w, "Copy")->click();
  pump();
  // The code for letting someone in is copied without the ownerOnly mark, in contrast to the Your
  // Own Devices pane below.
  EXPECT_EQ(calls, std::vector<std::string>{"copy http://192.168.1.20:9248/"});
  EXPECT_TRUE(button(*w, "Copied"));
  // 1400 ms and then 100 ms more test both sides of the 1500 ms limit. The fake clock makes this
  // exact, with no real waiting.
  advance(1400ms);
  EXPECT_TRUE(button(*w, "Copied"));
  EXPECT_FALSE(button(*w, "Copy"));
  advance(100ms);
  EXPECT_FALSE(button(*w, "Copied"));
  EXPECT_TRUE(button(*w, "Copy"));

  // The links that carry the owner key say so.
  w->selectPane(Pane::Yours);
  pump();
  calls.clear();
  button(*w, "Copy")->click();
  pump();
  EXPECT_EQ(calls, std::vector<std::string>{"copy " + kDirect + " ownerOnly"});
}

TEST_F(SettingsWindowTest, TheCodeBarEmptiesWithTheClock) {
  auto w = open("letIn");
  EXPECT_TRUE(label(*w, "123 456"));
  auto* bar = w->findChild<QProgressBar*>("codeBar");
  ASSERT_TRUE(bar);
  // No fake time has passed since SetUp, so the full ten seconds remain.
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(bar->width(), 180);
  advance(5s);
  EXPECT_EQ(bar->value(), bar->maximum() / 2);
  // Eleven seconds have now passed, one more than the code lasts, so the bar has to stop at zero.
  advance(6s);
  EXPECT_EQ(bar->value(), 0);

  // A closed window does not keep ticking, and fills the bar again when shown.
  w->close();
  advance(1s);
  // An empty queue shows that no tick was scheduled again after closing; otherwise a hidden window
  // would keep waking the program.
  EXPECT_EQ(main.pendingCount(), 0u);
  // The clock stands at 12 s here, so the new code runs until 22 s. The window is still closed and
  // has to pick this up when shown.
  fake.expires = clock.monoNow() + 10s;
  refresh();
  w->show();
  pump();
  EXPECT_EQ(bar, w->findChild<QProgressBar*>("codeBar"));
  bar = w->findChild<QProgressBar*>("codeBar");
  EXPECT_EQ(bar->value(), bar->maximum());
  advance(2s);
  // Two of ten seconds are gone, leaving eight tenths. Multiplying before dividing keeps the
  // integer result from being rounded twice.
  EXPECT_EQ(bar->value(), bar->maximum() * 8 / 10);
}

TEST_F(SettingsWindowTest, NamesWithMarkupShowLiterally) {
  fake.pending = {{"r1", kMarkupName, false}};
  fake.deviceList = {device("id-x", kMarkupName)};
  refresh();
  auto w = open("requests");
  // The label must hold the raw name between the quotation marks; escaping it to entities would
  // make this lookup fail.
  QString line =
      QString::fromStdString("\u201c" + kMarkupName + "\u201d wants to use this computer");
  QLabel* shown = label(*w, line);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->textFormat(), Qt::PlainText);

  w->selectPane(Pane::Devices);
  pump();
  ASSERT_TRUE(label(*w, QString::fromStdString(kMarkupName)));
  EXPECT_EQ(label(*w, QString::fromStdString(kMarkupName))->textFormat(), Qt::PlainText);
  button(*w, "Disconnect\u2026")->click();
  pump();
  QMessageBox* box = alert(*w);
  ASSERT_TRUE(box);
  // QMessageBox guesses the format by default and would render the tags, so the alert needs plain
  // text set on its own account.
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->text(), QString::fromStdString("Disconnect \u201c" + kMarkupName + "\u201d?"));
  QTest::keyClick(box, Qt::Key_Escape);
  pump();
}

TEST_F(SettingsWindowTest, TheQrCodeHasAQuietZoneAndATooLongTextGivesNone) {
  QImage image = qrImage("http://192.168.1.20:9248/?k=ownerkey");
  ASSERT_FALSE(image.isNull());
  // A module is 12 pixels wide, so four quiet modules cover pixels 0 to 47 and the first dark one
  // starts at 48.
  EXPECT_EQ(image.width() % 12, 0);
  // Four white modules all round, then the finder pattern's dark corner.
  EXPECT_EQ(image.pixelColor(47, 47), Qt::white);
  EXPECT_EQ(image.pixelColor(48, 48), Qt::black);
  // 5000 bytes exceed the largest QR symbol, which holds 2953 in byte mode, so a null image is the
  // expected answer.
  EXPECT_TRUE(qrImage(std::string(5000, 'x')).isNull());

  auto w = open("yours");
  auto* picture = w->findChild<QLabel*>("qr");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->size(), QSize(150, 150));
  EXPECT_FALSE(picture->pixmap().isNull());
}

// A phone's reader gets the owner link back from what the window shows.
TEST_F(SettingsWindowTest, TheQrCodeOnScreenReadsBackAsTheOwnerLink) {
  // The shell lookup returns nonzero when the reader is not installed; the test is then skipped
  // rather than failed.
  if (system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg is missing";
  auto w = open("yours");
  test::TempFolder folder;
  std::string picture = folder.path() + "/yours.png";
  // grab() renders the widget itself, so other windows on the display cannot cover the code.
  ASSERT_TRUE(w->grab().save(QString::fromStdString(picture), "PNG"));
  std::string out = folder.path() + "/read.txt";
  // --raw prints the decoded text without a symbology prefix, so the line can be compared
  // directly. A nonzero status means that no code was read.
  ASSERT_EQ(system(("zbarimg --quiet --raw " + picture + " > " + out).c_str()), 0);
  std::ifstream read(out);
  std::string link;
  std::getline(read, link);
  EXPECT_EQ(link, model->ownerLink);
  // Two empty strings would pass the comparison above, so the link must also have content.
  EXPECT_FALSE(link.empty());
}

// With KESTROVA_SHOTS set, a picture of every pane goes there for review.
TEST_F(SettingsWindowTest, SavesAPictureOfEveryPaneWhenAsked) {
  const char* folder = getenv("KESTROVA_SHOTS");
  if (!folder) GTEST_SKIP() << "KESTROVA_SHOTS is not set";
  fake.pending = {{"r1", kMarkupName, false}, {"r2", "Tom", true}};
  fake.deviceList = {device("id-ann", "Ann"), device("id-x", kMarkupName)};
  Session s;
  s.name = "Phone";
  s.since = clock.wallNow();
  fake.sessionList = {s};
  refresh();
  auto w = open();
  for (Pane pane : kAllPanes) {
    w->selectPane(pane);
    pump();
    // Names come from the raw pane word, as in "settings-letIn.png". The folder must already
    // exist, because saving does not create it.
    std::string path =
        std::string(folder) + "/settings-" + std::string(paneRawValue(pane)) + ".png";
    EXPECT_TRUE(w->grab().save(QString::fromStdString(path), "PNG")) << path;
  }
}

}  // namespace
}  // namespace kestrova

// The environment has to be complete before QApplication is built, since Qt reads it then. The
// desktop, bus and folder are static and app is a local, so Qt shuts down before the display it is
// connected to.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display, so it also works where no X server can be started.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  static kestrova::test::PrivateDesktop desktop(190, 199);
  if (desktop.display().empty()) {
    fprintf(stderr, "no private X display could be started\n");
    return 1;
  }
  // Qt's desktop integration asks the session bus: a private one, never the
  // user's.
  static kestrova::test::PrivateBus session;
  session.exportAs("DBUS_SESSION_BUS_ADDRESS");
  static kestrova::test::TempFolder config;
  setenv("DISPLAY", desktop.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // The window keeps its frame in the settings: the test's own folder.
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  QApplication app(argc, argv);
  // Tests close their last window and carry on; by default Qt would take that as a request to
  // quit.
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
