/*
 * Decides whether this desktop session is locked, and calls back when that may have changed.
 * `query` asks its sources one after another and stops at the first that says yes; `watch`
 * subscribes to D-Bus signals and X window events, which only prompt the callback and carry no
 * verdict. Both begin with `findSession`, which does its work once and thereby settles whether
 * logind or the screen savers on the session bus are used. Property replies and window events
 * share one X connection, so `query` also has to drain the events that arrive while it waits.
 */
#include "platform/linux/lock_state_linux.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/linux/xcb_reply.h"
#include "platform/linux/xcb_screen.h"

namespace kestrova {
namespace {

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

struct ScreenSaver {
  const char* service;
  const char* path;
};
// Each service's interface is named like the service.
constexpr std::array<ScreenSaver, 4> kScreenSavers{{
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
    {"org.mate.ScreenSaver", "/org/mate/ScreenSaver"},
    {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver"},
}};

// X lockers that announce themselves nowhere but in the process list.
constexpr std::array<const char*, 4> kXLockers{"xsecurelock", "i3lock", "slock", "xtrlock"};

constexpr int timeoutMs() { return static_cast<int>(LinuxLockState::kCallTimeout.count()); }

// The first argument of a successful reply, or none.
std::optional<QVariant> firstArgument(const QDBusMessage& reply) {
  // An error reply can carry its message text as an argument, so the type of the reply is checked
  // first.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().first();
}

std::string objectPathIn(const QDBusMessage& reply) {
  const std::optional<QVariant> value = firstArgument(reply);
  if (!value || value->metaType() != QMetaType::fromType<QDBusObjectPath>()) return "";
  return value->value<QDBusObjectPath>().path().toStdString();
}

// The value of a Properties.Get reply, unwrapped from its variant.
std::optional<QVariant> propertyIn(const QDBusMessage& reply) {
  const std::optional<QVariant> value = firstArgument(reply);
  if (!value || value->metaType() != QMetaType::fromType<QDBusVariant>()) return {};
  return value->value<QDBusVariant>().variant();
}

// Only builds the message; the caller sends it with its own time-out.
QDBusMessage getProperty(const QString& service, const QString& path, const QString& interface,
                         const QString& name) {
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, kProperties, "Get");
  call << interface << name;
  return call;
}

bool isTrue(const std::optional<QVariant>& value) {
  // The exact type is required because `toBool` would also convert numbers and strings.
  return value && value->metaType() == QMetaType::fromType<bool>() && value->toBool();
}

// Tells a service that did not answer in time from one that answered with an error; `findSession`
// goes on asking only after the latter.
bool timedOut(const QDBusMessage& reply) {
  return reply.type() == QDBusMessage::ErrorMessage &&
         reply.errorName() == "org.freedesktop.DBus.Error.NoReply";
}

// The whole of a small /proc file; empty when it vanished or cannot be read.
std::string readProcFile(const std::string& path) {
  // Read to the end of the stream, since /proc files report a size of zero.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// DISPLAY in a NUL-separated environment block, empty when unset.
std::string displayIn(const std::string& environ) {
  constexpr std::string_view kKey = "DISPLAY=";
  std::size_t start = 0;
  while (start < environ.size()) {
    std::size_t end = environ.find('\0', start);
    if (end == std::string::npos) end = environ.size();
    const std::string_view entry(environ.data() + start, end - start);
    // The key must begin the entry, so "WAYLAND_DISPLAY=wayland-0" does not match.
    if (entry.substr(0, kKey.size()) == kKey) return std::string(entry.substr(kKey.size()));
    start = end + 1;
  }
  return "";
}

// The kernel ends a `comm` with a newline, hence "i3lock\n" for i3lock, and cuts the name to 15
// characters: a longer name in `kXLockers` would not match.
bool isLockerName(std::string name) {
  if (!name.empty() && name.back() == '\n') name.pop_back();
  for (const char* locker : kXLockers) {
    if (name == locker) return true;
  }
  return false;
}

}  // namespace

// Both this program's display and a locker's pass through here, so ":5" and "unix:5.0" compare
// equal as "5".
std::string localDisplayNumber(const std::string& display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) return "";
  const std::string host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return "";
  const std::string rest = display.substr(colon + 1);
  const std::string number = rest.substr(0, rest.find('.'));
  // ":" leaves an empty number and ":5a" fails the digit test; both count as no local display.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return "";
  return number;
}

std::unique_ptr<LinuxLockState> LinuxLockState::open(const std::string& display,
                                                     BusGetter systemBus, BusGetter sessionBus,
                                                     std::string* error) {
  std::optional<XcbScreen> x = connectToScreen(display, error);
  if (!x) return nullptr;
  const char* fromEnvironment = std::getenv("DISPLAY");
  // An empty `display` stands for $DISPLAY, so the name is resolved here too: the number has to
  // describe the server just connected to.
  const std::string name = display.empty() ? (fromEnvironment ? fromEnvironment : "") : display;
  auto state = std::unique_ptr<LinuxLockState>(
      new LinuxLockState(x->connection, x->screen->root, localDisplayNumber(name),
                         std::move(systemBus), std::move(sessionBus)));
  return state;
}

LinuxLockState::LinuxLockState(xcb_connection_t* connection, xcb_window_t root,
                               std::string displayNumber, BusGetter systemBus, BusGetter sessionBus)
    : connection_(connection),
      root_(root),
      displayNumber_(std::move(displayNumber)),
      systemGetter_(std::move(systemBus)),
      sessionGetter_(std::move(sessionBus)) {
  auto intern = [&](const char* name) {
    // The 0 asks the server to create a missing atom, so the atoms also hold for an xscreensaver
    // that starts later. Each call waits for its reply; a failed one gives XCB_NONE, which makes
    // `xscreensaverLocked` answer no.
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr));
    return atom ? atom->atom : XCB_NONE;
  };
  statusAtom_ = intern("_SCREENSAVER_STATUS");
  lockAtom_ = intern("LOCK");
}

LinuxLockState::~LinuxLockState() {
  // The notifier watches the connection's socket, so it goes before the disconnect closes that
  // descriptor.
  windows_.reset();
  xcb_disconnect(connection_);
}

bool LinuxLockState::windowsChanged() {
  bool changed = false;
  // Empties the whole queue, so a burst of window events leads to one callback.
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    // The top bit marks an event sent by another client; without it 0x93 reads as 0x13, the map
    // event.
    const std::uint8_t type = event->response_type & 0x7f;
    changed =
        changed || type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY;
    std::free(event);
  }
  // A lost display would keep the socket readable for ever.
  if (windows_ && xcb_connection_has_error(connection_)) windows_->setEnabled(false);
  return changed;
}

bool LinuxLockState::query() {
  findSession();
  const bool logind = !sessionPath_.empty();
  bool locked = logind && logindLocked();
  locked = locked || xLockerRunning() || xscreensaverLocked();
  // The screen savers are asked only without a logind session, even when logind says unlocked.
  locked = locked || (!logind && screenSaverActive());
  // Window events read along with the replies are answered by this query.
  if (windows_) windowsChanged();
  return locked;
}

void LinuxLockState::watch(std::function<void()> changed) {
  changed_ = std::move(changed);
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // This sets the event mask of this connection only; other clients of the root window keep
  // theirs.
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
  // The request may otherwise sit in the output buffer, and no window events would come.
  xcb_flush(connection_);
  windows_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_),
                                               QSocketNotifier::Read);
  QObject::connect(windows_.get(), &QSocketNotifier::activated, this, [this] {
    if (windowsChanged() && changed_) changed_();
  });
  findSession();
  if (!sessionPath_.empty()) {
    // Only logind's own name may announce a change of its session.
    system_->connect(kLogind, QString::fromStdString(sessionPath_), kProperties,
                     "PropertiesChanged", this, SLOT(signalled(QDBusMessage)));
    return;
  }
  if (!session_) session_ = sessionGetter_();
  for (const ScreenSaver& saver : kScreenSavers) {
    session_->connect(saver.service, saver.path, saver.service, "ActiveChanged", this,
                      SLOT(signalled(QDBusMessage)));
  }
}

// The first call may do the lookup and wait on the system bus; later ones return the stored path.
const std::string& LinuxLockState::sessionPath() {
  findSession();
  return sessionPath_;
}

void LinuxLockState::signalled(const QDBusMessage&) {
  // The watcher asks every source afresh: what the signal carried is not
  // the whole answer.
  if (changed_) changed_();
}

void LinuxLockState::findSession() {
  if (looked_) return;
  // Set before asking, so that a failed lookup is final as well and later queries do not wait for
  // it again.
  looked_ = true;
  system_ = systemGetter_();
  if (!system_->isConnected()) return;
  auto ask = [&](const char* method, const QVariant& argument) {
    QDBusMessage call = QDBusMessage::createMethodCall(kLogind, kLogindPath, kManager, method);
    call << argument;
    return system_->call(call, QDBus::Block, timeoutMs());
  };
  QDBusMessage reply;
  if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id) {
    reply = ask("GetSession", QString::fromUtf8(id));
    sessionPath_ = objectPathIn(reply);
    // An id that logind rejects falls through to the next way of asking, but a time-out ends the
    // search, so a hung logind costs one wait here instead of one per question.
    if (!sessionPath_.empty() || timedOut(reply)) return;
  }
  // The argument must be unsigned: D-Bus matches on the type, and a plain int would be sent as a
  // different one.
  reply = ask("GetSessionByPID", QVariant::fromValue(static_cast<uint>(getpid())));
  sessionPath_ = objectPathIn(reply);
  if (!sessionPath_.empty() || timedOut(reply)) return;
  reply = ask("GetUser", QVariant::fromValue(static_cast<uint>(getuid())));
  const std::string user = objectPathIn(reply);
  if (user.empty()) return;
  const std::optional<QVariant> display = propertyIn(system_->call(
      getProperty(kLogind, QString::fromStdString(user), "org.freedesktop.login1.User", "Display"),
      QDBus::Block, timeoutMs()));
  // Qt hands over a structure it has no registered type for as a raw QDBusArgument. The signature
  // is checked before reading, because the extraction below expects exactly a string and an object
  // path.
  if (!display || display->metaType() != QMetaType::fromType<QDBusArgument>()) return;
  const QDBusArgument pair = display->value<QDBusArgument>();
  if (pair.currentSignature() != "(so)") return;
  QString id;
  QDBusObjectPath path;
  pair.beginStructure();
  pair >> id >> path;
  pair.endStructure();
  // logind names "/" when the user has no display session.
  if (!id.isEmpty() && path.path() != "/") sessionPath_ = path.path().toStdString();
}

// Needs a session path. `findSession` sets one only after opening `system_`, so the optional is
// filled here.
bool LinuxLockState::logindLocked() {
  return isTrue(
      propertyIn(system_->call(getProperty(kLogind, QString::fromStdString(sessionPath_),
                                           "org.freedesktop.login1.Session", "LockedHint"),
                               QDBus::Block, timeoutMs())));
}

bool LinuxLockState::screenSaverActive() {
  if (!session_) session_ = sessionGetter_();
  if (!session_->isConnected()) return false;
  // All at once, so that hung services cost one time-out in all.
  std::vector<QDBusPendingCall> calls;
  for (const ScreenSaver& saver : kScreenSavers) {
    calls.push_back(session_->asyncCall(
        QDBusMessage::createMethodCall(saver.service, saver.path, saver.service, "GetActive"),
        timeoutMs()));
  }
  bool active = false;
  // Every call is waited for, even after a yes. The time-outs run side by side, so four hung
  // services cost about 500 ms, not 2000; a missing service or an error counts as not active.
  for (QDBusPendingCall& call : calls) {
    call.waitForFinished();
    if (isTrue(firstArgument(call.reply()))) active = true;
  }
  return active;
}

bool LinuxLockState::xLockerRunning() const {
  // Without a local display number there is nothing to compare with, and the process list of this
  // machine says nothing about a display elsewhere.
  if (displayNumber_.empty()) return false;
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  const uid_t me = getuid();
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    // Only the numeric folders are processes; this also drops ".", ".." and "self".
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string folder = "/proc/" + pid;
    struct stat about {};
    // Any of these may vanish with its process while being read: then it is
    // simply not a locker.
    if (stat(folder.c_str(), &about) != 0 || about.st_uid != me) continue;
    if (!isLockerName(readProcFile(folder + "/comm"))) continue;
    // The same user may have a locker on another display, which does not lock this one. A locker
    // without DISPLAY gives "", which cannot match because `displayNumber_` is not empty here.
    if (localDisplayNumber(displayIn(readProcFile(folder + "/environ"))) == displayNumber_) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

bool LinuxLockState::xscreensaverLocked() const {
  if (statusAtom_ == XCB_NONE || lockAtom_ == XCB_NONE) return false;
  // The first of the numbers xscreensaver keeps there is LOCK, BLANK or 0.
  Reply<xcb_get_property_reply_t> status(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, root_, statusAtom_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
      nullptr));
  // A property that is not set comes back as a reply with format 0. The request asks for one
  // 32-bit unit, so a usable value has at least 4 bytes.
  if (!status || status->format != 32 || xcb_get_property_value_length(status.get()) < 4) {
    return false;
  }
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(status.get()));
  // `lockAtom_` is known not to be XCB_NONE here, so a status of 0 cannot pass for locked.
  return values[0] == lockAtom_;
}

}  // namespace kestrova
