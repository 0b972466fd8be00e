/*
 * Maps X client windows to running processes and acts on a process through its windows: activate,
 * restore, close. Most queries start at clients, which reads the stacking list bottom to top and
 * attaches pid, types and state to each window, leaving out windows without a known pid.
 * runningApps and frontApp then fill in names through describe, which also runs the optional
 * matcher. Nothing is cached between calls apart from the atoms interned in connect, so answers
 * reflect the server at the time of the call. The helpers restore and bringToFront only queue
 * requests, and activate flushes them at its end.
 */
#include "platform/linux/workspace_x11.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/utf8.h"
#include "platform/linux/app_icon.h"
#include "platform/linux/window_pid.h"
#include "platform/linux/xcb_reply.h"

namespace kestrova {

namespace {

constexpr std::size_t kMaxTitleChars = 1000;
// Enough bytes for kMaxTitleChars characters of up to 4 bytes each, plus
// one: a sequence cut by the read then falls after the kept characters.
constexpr std::uint32_t kTitleBytes = 4 * kMaxTitleChars + 4;
constexpr std::uint32_t kIconicState = 3;  // ICCCM WM_STATE
constexpr std::uint32_t kClassBytes = 1024;
// Every image a window may carry up to the largest side, and their headers:
// more is not read (a client may put any amount into the property).
constexpr std::uint32_t kIconBytes = 4 * (2 * 1024 * 1024 + 64);

bool contains(const std::vector<xcb_atom_t>& list, xcb_atom_t a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

// Latin-1 codes equal the first 256 Unicode code points, so bytes from 0x80 up become two UTF-8
// bytes: 0xE9 gives 0xC3 0xA9. The loop variable must be unsigned, or those bytes would be
// negative and pass the ASCII test.
std::string latin1ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Creates the atom if the server does not have it yet. XCB_NONE means that the request failed.
xcb_atom_t intern(xcb_connection_t* conn, const char* name) {
  xcb_generic_error_t* err = nullptr;
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      conn, xcb_intern_atom(conn, 0, uint16_t(std::char_traits<char>::length(name)), name), &err));
  std::free(err);
  return reply ? reply->atom : XCB_NONE;
}

// At most `maxBytes` of a file under /proc; empty when unreadable.
std::string readSmallFile(const std::string& path, std::size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  std::string out(maxBytes, '\0');
  // Files under /proc report no useful size, so the read asks for the maximum and the string is
  // trimmed to what arrived. A file that did not open yields a count of 0 and so an empty string.
  in.read(out.data(), std::streamsize(maxBytes));
  out.resize(std::size_t(in.gcount()));
  return out;
}

std::string exeBasename(int pid) {
  char buf[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  // readlink neither adds a terminator nor reports truncation, so a result that fills the buffer
  // may be cut short and is rejected. Failure, for instance a process that has exited, also gives
  // an empty name.
  if (n <= 0 || std::size_t(n) >= sizeof buf) return {};
  std::string path(buf, std::size_t(n));
  // Linux adds this suffix to the link once the running binary has been removed or replaced:
  // "/usr/bin/foo (deleted)" gives "foo".
  static const std::string kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted))
    path.resize(path.size() - kDeleted.size());
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string comm(int pid) {
  // The kernel ends the name with a newline, which the loop below strips.
  std::string c = readSmallFile("/proc/" + std::to_string(pid) + "/comm", 64);
  while (!c.empty() && (c.back() == '\n' || c.back() == '\0')) c.pop_back();
  return c;
}

// Only sends the request; describe collects the reply. The length is counted in 4-byte units,
// hence the division.
xcb_get_property_cookie_t classOf(xcb_connection_t* conn, xcb_window_t w) {
  return xcb_get_property(conn, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kClassBytes / 4);
}

}  // namespace

std::unique_ptr<WorkspaceX11> WorkspaceX11::connect(const char* display, std::string* error) {
  std::unique_ptr<WorkspaceX11> s(new WorkspaceX11());
  if (!s->x_.open(display, error)) return nullptr;
  // isIconic reads this property. If interning fails, that read finds nothing and windows count as
  // not iconic.
  s->wmState_ = intern(s->x_.conn, "WM_STATE");
  s->wmProtocols_ = s->x_.ewmh.WM_PROTOCOLS;
  // If this stays XCB_NONE, closeWindows does nothing.
  s->wmDeleteWindow_ = intern(s->x_.conn, "WM_DELETE_WINDOW");
  return s;
}

WorkspaceX11::~WorkspaceX11() = default;

bool WorkspaceX11::alive() const { return x_.alive(); }

// Reads a property of whatever type as raw bytes and returns the type with it, so callers must
// check the type before interpreting the bytes. None means the request failed or the property is
// not set; a set but empty property gives an empty string. Each call costs a round trip.
std::optional<std::pair<std::string, xcb_atom_t>> WorkspaceX11::property(xcb_window_t w,
                                                                         xcb_atom_t name,
                                                                         std::uint32_t maxBytes) {
  xcb_generic_error_t* err = nullptr;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      x_.conn,
      xcb_get_property(x_.conn, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, (maxBytes + 3) / 4),
      &err));
  std::free(err);
  if (!reply || reply->type == XCB_NONE) return std::nullopt;
  int length = xcb_get_property_value_length(reply.get());
  const char* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  std::string value(bytes, std::size_t(std::max(length, 0)));
  // The request length is rounded up to 4-byte units, so a limit of 5 may bring back 8 bytes.
  if (value.size() > maxBytes) value.resize(maxBytes);
  return std::make_pair(std::move(value), reply->type);
}

// The result is ordered bottom to top, and callers depend on that: the last match is the topmost
// window. An unreadable list and a lost connection both give an empty result.
std::vector<WorkspaceX11::Client> WorkspaceX11::clients() {
  std::vector<Client> out;
  if (!alive()) return out;
  xcb_ewmh_get_windows_reply_t list;
  xcb_generic_error_t* err = nullptr;
  if (!xcb_ewmh_get_client_list_stacking_reply(
          &x_.ewmh, xcb_ewmh_get_client_list_stacking(&x_.ewmh, x_.screen), &list, &err)) {
    std::free(err);
    return out;
  }
  // Copied because the wipe releases the list, while the windows are needed for the requests and
  // replies that follow.
  std::vector<xcb_window_t> windows(list.windows, list.windows + list.windows_len);
  xcb_ewmh_get_windows_reply_wipe(&list);

  std::vector<int> pids = windowPids(x_.conn, &x_.ewmh, windows);
  struct Pending {
    xcb_get_property_cookie_t type, state;
  };
  std::vector<Pending> pending;
  pending.reserve(windows.size());
  for (xcb_window_t w : windows)
    pending.push_back(
        {xcb_ewmh_get_wm_window_type(&x_.ewmh, w), xcb_ewmh_get_wm_state(&x_.ewmh, w)});
  for (std::size_t i = 0; i < windows.size(); ++i) {
    Client c;
    c.window = windows[i];
    c.pid = pids[i];
    xcb_ewmh_get_atoms_reply_t atoms;
    err = nullptr;
    if (xcb_ewmh_get_wm_window_type_reply(&x_.ewmh, pending[i].type, &atoms, &err)) {
      c.types.assign(atoms.atoms, atoms.atoms + atoms.atoms_len);
      xcb_ewmh_get_atoms_reply_wipe(&atoms);
    }
    std::free(err);
    err = nullptr;
    if (xcb_ewmh_get_wm_state_reply(&x_.ewmh, pending[i].state, &atoms, &err)) {
      c.state.assign(atoms.atoms, atoms.atoms + atoms.atoms_len);
      xcb_ewmh_get_atoms_reply_wipe(&atoms);
    }
    std::free(err);
    // The pid is tested only here, after both replies were read; skipping earlier would leave them
    // unclaimed in the connection's queue.
    if (c.pid != 0) out.push_back(std::move(c));
  }
  return out;
}

// Only the first listed type counts. An untyped window, or one whose types could not be read, is
// normal even when it is transient.
bool WorkspaceX11::isNormal(const Client& c) const {
  return c.types.empty() || c.types.front() == x_.ewmh._NET_WM_WINDOW_TYPE_NORMAL;
}

// Needs a.pid to be set and uses up the class request's cookie, so each cookie may be passed only
// once.
void WorkspaceX11::describe(RunningApp& a, xcb_get_property_cookie_t windowClass) {
  xcb_generic_error_t* err = nullptr;
  Reply<xcb_get_property_reply_t> cls(xcb_get_property_reply(x_.conn, windowClass, &err));
  std::free(err);
  if (cls && cls->format == 8) {
    const char* bytes = static_cast<const char*>(xcb_get_property_value(cls.get()));
    std::string v(bytes, std::size_t(std::max(xcb_get_property_value_length(cls.get()), 0)));
    // The property holds two strings, each closed by a zero byte: "xterm\0XTerm\0" gives the
    // instance "xterm" and the class "XTerm". Without a zero byte the whole value becomes the
    // instance and the class stays empty.
    std::size_t nul = v.find('\0');
    a.classInstance = toValidUtf8(v.substr(0, nul));
    if (nul != std::string::npos) {
      std::string rest = v.substr(nul + 1);
      a.className = toValidUtf8(rest.substr(0, rest.find('\0')));
    }
  }
  a.exeName = toValidUtf8(exeBasename(a.pid));
  a.comm = toValidUtf8(comm(a.pid));
  a.name = !a.className.empty() ? a.className : a.comm;
  // Runs last so that the matcher sees the names filled in above and can override them.
  if (matcher_) matcher_(a);
}

// One entry per pid, in the order in which its lowest window appears in the stack. An app is
// regular as soon as one of its windows is normal and not kept off the taskbar.
std::vector<RunningApp> WorkspaceX11::runningApps() {
  std::vector<RunningApp> apps;
  // Runs parallel to apps: firstWindow[i] is the window whose class describes apps[i].
  std::vector<xcb_window_t> firstWindow;
  for (const Client& c : clients()) {
    auto it =
        std::find_if(apps.begin(), apps.end(), [&](const RunningApp& a) { return a.pid == c.pid; });
    if (it == apps.end()) {
      apps.push_back(RunningApp{});
      apps.back().pid = c.pid;
      firstWindow.push_back(c.window);
      // push_back may move the elements, so the old iterator cannot be used any more.
      it = apps.end() - 1;
    }
    if (isNormal(c) && !contains(c.state, x_.ewmh._NET_WM_STATE_SKIP_TASKBAR)) it->regular = true;
  }
  // One round trip for every app's class.
  std::vector<xcb_get_property_cookie_t> classes;
  for (xcb_window_t w : firstWindow) classes.push_back(classOf(x_.conn, w));
  for (std::size_t i = 0; i < apps.size(); ++i) describe(apps[i], classes[i]);
  return apps;
}

std::optional<xcb_window_t> WorkspaceX11::activeWindow() { return x_.activeWindow(); }

std::optional<int> WorkspaceX11::frontPid() {
  std::optional<xcb_window_t> w = activeWindow();
  if (!w) return std::nullopt;
  int pid = windowPid(x_.conn, &x_.ewmh, *w);
  if (pid == 0) return std::nullopt;
  return pid;
}

std::optional<RunningApp> WorkspaceX11::frontApp() {
  std::optional<xcb_window_t> w = activeWindow();
  if (!w) return std::nullopt;
  // Sent before the pid is looked up, so that its reply can travel back during the pid's round
  // trip.
  xcb_get_property_cookie_t cls = classOf(x_.conn, *w);
  RunningApp app;
  app.pid = windowPid(x_.conn, &x_.ewmh, *w);
  if (app.pid == 0) {
    // The cookie will not be read on this path; discarding it lets xcb drop the reply instead of
    // keeping it queued.
    xcb_discard_reply(x_.conn, cls.sequence);
    return std::nullopt;
  }
  describe(app, cls);
  return app;
}

std::string WorkspaceX11::windowIcon(int pid) {
  if (pid < 1) return {};
  const Client* best = nullptr;
  // best points into this vector, so it must stay alive and unchanged until the window id has been
  // used. A later window replaces the choice if it is normal or if the current one is not: with a
  // normal window below a dialog the normal one is kept, and with two normal windows the upper one
  // wins.
  std::vector<Client> all = clients();  // bottom to top
  for (const Client& c : all)
    if (c.pid == pid && (!best || isNormal(c) || !isNormal(*best))) best = &c;
  if (!best) return {};
  auto icon = property(best->window, x_.ewmh._NET_WM_ICON, kIconBytes);
  if (!icon || icon->second != XCB_ATOM_CARDINAL || icon->first.size() % 4 != 0) return {};
  std::vector<std::uint32_t> values(icon->first.size() / 4);
  // The bytes are copied into real 32-bit values because a string's buffer has no guaranteed
  // alignment for them.
  std::memcpy(values.data(), icon->first.data(), icon->first.size());
  return appIconFromWindowIcon(values);
}

std::string WorkspaceX11::frontWindowTitle() {
  std::optional<xcb_window_t> w = activeWindow();
  if (!w) return {};
  std::string title;
  auto netName = property(*w, x_.ewmh._NET_WM_NAME, kTitleBytes);
  if (netName && !netName->first.empty()) {
    title = toValidUtf8(netName->first);
  } else if (auto name = property(*w, XCB_ATOM_WM_NAME, kTitleBytes)) {
    // ICCCM: STRING is Latin-1; other encodings are read as UTF-8.
    title = name->second == XCB_ATOM_STRING ? latin1ToUtf8(name->first) : toValidUtf8(name->first);
  }
  // Cut after decoding, as the limit counts characters: 4004 Latin-1 bytes decode to 4004
  // characters, of which 1000 are kept.
  return validPrefix(title, kMaxTitleChars);
}

// The state is the first 32-bit value of the property, so 4 bytes suffice. A missing or shorter
// property counts as not iconic.
bool WorkspaceX11::isIconic(xcb_window_t w) {
  auto state = property(w, wmState_, 4);
  if (!state || state->first.size() < 4) return false;
  std::uint32_t v = 0;
  std::copy_n(state->first.data(), 4, reinterpret_cast<char*>(&v));
  return v == kIconicState;
}

// Queues a request to the window manager to drop the hidden state, and maps the window as well if
// it is iconic. The caller has to flush.
void WorkspaceX11::restore(xcb_window_t w) {
  xcb_ewmh_request_change_wm_state(&x_.ewmh, x_.screen, w, XCB_EWMH_WM_STATE_REMOVE,
                                   x_.ewmh._NET_WM_STATE_HIDDEN, XCB_NONE,
                                   XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
  // An iconic window returns to the normal state when its client maps it.
  if (isIconic(w)) xcb_map_window(x_.conn, w);
}

// Asks for focus and for the top of the stack as two separate requests. The caller has to flush.
void WorkspaceX11::bringToFront(xcb_window_t w) {
  xcb_ewmh_request_change_active_window(&x_.ewmh, x_.screen, w, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                        XCB_CURRENT_TIME, XCB_NONE);
  xcb_ewmh_request_restack_window(&x_.ewmh, x_.screen, w, XCB_NONE, XCB_STACK_MODE_ABOVE);
}

void WorkspaceX11::activate(int pid, std::uint64_t window) {
  if (pid < 1) return;
  std::vector<Client> all = clients();  // bottom to top
  // Both lists point into all and keep its bottom to top order, so back() is the topmost window.
  std::vector<const Client*> mine, normal;
  for (const Client& c : all) {
    if (c.pid != pid) continue;
    mine.push_back(&c);
    if (isNormal(c)) normal.push_back(&c);
  }
  if (mine.empty()) return;

  // The emptiness test is needed because all_of is true for an empty range. If all normal windows
  // are hidden, they are all brought back; otherwise only the target is.
  bool allHidden = !normal.empty() && std::all_of(normal.begin(), normal.end(), [&](auto* c) {
    return contains(c->state, x_.ewmh._NET_WM_STATE_HIDDEN);
  });
  if (allHidden)
    for (const Client* c : normal) restore(c->window);

  // The requested window is looked up among this pid's windows only. An id of 0, or one belonging
  // to another process, falls back to the topmost normal window, or to the topmost window if none
  // is normal.
  const Client* target = nullptr;
  for (const Client* c : mine)
    if (window != 0 && c->window == window) target = c;
  if (!target) target = normal.empty() ? mine.back() : normal.back();
  // isIconic costs a round trip, so it is asked only when the state list does not already say
  // hidden.
  if (!allHidden &&
      (contains(target->state, x_.ewmh._NET_WM_STATE_HIDDEN) || isIconic(target->window)))
    restore(target->window);
  bringToFront(target->window);
  xcb_flush(x_.conn);
}

// Asks windows to close by the ICCCM message and kills nothing: the client decides, for example by
// showing a save prompt. Windows that do not list WM_DELETE_WINDOW among their protocols are left
// alone.
void WorkspaceX11::closeWindows(int pid) {
  if (pid < 1 || wmDeleteWindow_ == XCB_NONE) return;
  std::vector<xcb_window_t> windows;
  for (const Client& c : clients())
    if (c.pid == pid) windows.push_back(c.window);
  std::vector<xcb_get_property_cookie_t> cookies;
  for (xcb_window_t w : windows)
    cookies.push_back(xcb_get_property(x_.conn, 0, w, wmProtocols_, XCB_ATOM_ATOM, 0, 64));
  for (std::size_t i = 0; i < windows.size(); ++i) {
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x_.conn, cookies[i], &err));
    std::free(err);
    if (!reply || reply->format != 32) continue;
    const auto* list = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes and an atom takes 4, so 8 bytes hold two atoms.
    std::size_t count = std::size_t(xcb_get_property_value_length(reply.get())) / 4;
    if (!contains(std::vector<xcb_atom_t>(list, list + count), wmDeleteWindow_)) continue;
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = windows[i];
    m.type = wmProtocols_;
    m.data.data32[0] = wmDeleteWindow_;
    m.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the X server delivers the event to the client that created the
    // window.
    xcb_send_event(x_.conn, 0, windows[i], XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&m));
  }
  xcb_flush(x_.conn);
}

// Unlike isNormal, this accepts the desktop type at any position in the list.
bool WorkspaceX11::isDesktopOwner(int pid) {
  if (pid < 1) return false;
  for (const Client& c : clients())
    if (c.pid == pid && contains(c.types, x_.ewmh._NET_WM_WINDOW_TYPE_DESKTOP)) return true;
  return false;
}

bool WorkspaceX11::isWindowManager(int pid) {
  // windowPid gives 0 for an unknown owner, so without this guard a pid of 0 could match a check
  // window that has no known owner.
  if (pid < 1 || !alive()) return false;
  xcb_window_t check = XCB_NONE;
  xcb_generic_error_t* err = nullptr;
  // Under EWMH this root property names a window that the window manager itself created, so that
  // window's owner is the window manager's process.
  bool ok = xcb_ewmh_get_supporting_wm_check_reply(
      &x_.ewmh, xcb_ewmh_get_supporting_wm_check(&x_.ewmh, x_.root), &check, &err);
  std::free(err);
  return ok && check != XCB_NONE && windowPid(x_.conn, &x_.ewmh, check) == pid;
}

}  // namespace kestrova
