#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/workspace.h"
#include "platform/linux/ewmh_session.h"

namespace kestrova {

// The workspace over EWMH on X11, with a connection of its own. Used on the
// main sequence only (one caller at a time).
//
// - Apps are the owners (windowPids: the X server's answer, else
//   `_NET_WM_PID`) of the windows in `_NET_CLIENT_LIST`; windows with no
//   owner are left out. An app is regular when it owns a window of type
//   NORMAL or untyped that is not `_NET_WM_STATE_SKIP_TASKBAR`.
// - An app's own icon is the `_NET_WM_ICON` of its topmost normal window.
// - An app's name is its WM_CLASS class, else /proc/<pid>/comm, unless the
//   entry matcher (when set) fills name and bundle path from a desktop entry.
// - The front app owns `_NET_ACTIVE_WINDOW`; its title is `_NET_WM_NAME`,
//   else `WM_NAME` (Latin-1 when typed STRING, as ICCCM says).
// - Activation is a pager's `_NET_ACTIVE_WINDOW` request (source 2) plus a
//   `_NET_RESTACK_WINDOW` to the top; an iconic window is mapped and
//   `_NET_WM_STATE_HIDDEN` removed first.
// - Closing sends WM_DELETE_WINDOW only to windows listing it in
//   WM_PROTOCOLS: `_NET_CLOSE_WINDOW` would make the window manager kill
//   clients without it.
// - The desktop owner owns a `_NET_WM_WINDOW_TYPE_DESKTOP` window; the
//   window manager owns the `_NET_SUPPORTING_WM_CHECK` window.
//
// If the X server goes away every read gives none and actions do nothing.
class WorkspaceX11 final : public Workspace {
 public:
  // Fills `name` and `bundlePath` of an app from its matching desktop entry,
  // leaving them as they are when none matches.
  using EntryMatcher = std::function<void(RunningApp&)>;

  // `display` null means $DISPLAY. None, with `error` set, when the display
  // cannot be opened or has no EWMH atoms.
  static std::unique_ptr<WorkspaceX11> connect(const char* display, std::string* error);
  ~WorkspaceX11() override;
  WorkspaceX11(const WorkspaceX11&) = delete;
  WorkspaceX11& operator=(const WorkspaceX11&) = delete;

  void setEntryMatcher(EntryMatcher matcher) { matcher_ = std::move(matcher); }

  std::vector<RunningApp> runningApps() override;
  std::optional<int> frontPid() override;
  std::optional<RunningApp> frontApp() override;
  std::string frontWindowTitle() override;
  void activate(int pid, std::uint64_t window) override;
  void closeWindows(int pid) override;
  std::string windowIcon(int pid) override;
  bool isDesktopOwner(int pid) override;
  bool isWindowManager(int pid) override;

 private:
  WorkspaceX11() = default;

  // A managed window and what the workspace needs to know of it.
  struct Client {
    xcb_window_t window = XCB_NONE;
    int pid = 0;
    std::vector<xcb_atom_t> types;
    std::vector<xcb_atom_t> state;
  };

  bool alive() const;
  // `_NET_CLIENT_LIST_STACKING` (bottom to top) with owners, types and
  // states; windows without an owner left out.
  std::vector<Client> clients();
  std::optional<xcb_window_t> activeWindow();
  // A property's bytes and type; none when it is missing.
  std::optional<std::pair<std::string, xcb_atom_t>> property(xcb_window_t w, xcb_atom_t name,
                                                             std::uint32_t maxBytes);
  bool isNormal(const Client& c) const;
  // Fills what runningApps tells of `app` from `window` (its class) and
  // /proc, then lets the entry matcher name it.
  void describe(RunningApp& app, xcb_get_property_cookie_t windowClass);
  bool isIconic(xcb_window_t w);
  void restore(xcb_window_t w);
  void bringToFront(xcb_window_t w);

  EwmhSession x_;
  xcb_atom_t wmState_ = XCB_NONE;
  xcb_atom_t wmProtocols_ = XCB_NONE;
  xcb_atom_t wmDeleteWindow_ = XCB_NONE;
  EntryMatcher matcher_;
};

}  // namespace kestrova
