#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// One running app as the window system sees it: a process that owns at
// least one managed window. Every string is valid UTF-8 (other programs
// write these bytes, and they end up in JSON sent to browsers).
struct RunningApp {
  int pid = 0;
  // The name to show: the desktop entry's once one matches, else the
  // window class, else the process's short name; empty when none is known.
  std::string name;
  // The matching desktop entry's path ("bundle path"); empty when none.
  std::string bundlePath;
  // Owns a managed normal window that belongs on a taskbar.
  bool regular = false;

  // What a desktop-entry matcher compares against: the window class
  // (instance and class of WM_CLASS), the executable's basename
  // (/proc/<pid>/exe) and the kernel's short name (/proc/<pid>/comm).
  std::string classInstance;
  std::string className;
  std::string exeName;
  std::string comm;
};

// The desktop's running apps, the front app and window, and the few actions
// taken on them. Called on the main sequence only, one call at a time.
// A window is named by its number (the X window id on X11); pids come from
// the window system's own record of who owns a window, never from a value a
// client may write, and windows without an owner are left out.
class Workspace {
 public:
  virtual ~Workspace() = default;

  // Every process owning a managed window, ordered by its lowest window in
  // the stacking order.
  virtual std::vector<RunningApp> runningApps() = 0;
  // The owner of the active window; none when nothing is active.
  virtual std::optional<int> frontPid() = 0;
  // The owner of the active window, described as runningApps does (without
  // `regular`, which is not read); none when nothing is active.
  virtual std::optional<RunningApp> frontApp() = 0;
  // The active window's title, at most 1,000 characters; empty when none.
  virtual std::string frontWindowTitle() = 0;

  // Brings `window` of `pid` to the front and raises it; with window 0 (or
  // a window the app does not own), the app's topmost normal window, else
  // its topmost window, minimised ones included. When every normal window of
  // the app is minimised they are all restored first. Nothing for a pid
  // without windows.
  virtual void activate(int pid, std::uint64_t window) = 0;
  // Asks each of the app's windows that accepts a close request to close
  // (the app may ask to save); windows that do not accept one get nothing.
  // No signal is ever sent.
  virtual void closeWindows(int pid) = 0;

  // The icon an app's windows carry themselves (`_NET_WM_ICON` on X11), for
  // apps without a desktop entry: 72 × 72 RGBA as PNG, base64; "" when none.
  virtual std::string windowIcon(int pid) = 0;

  // The process drawing the desktop (it owns a desktop-type window).
  virtual bool isDesktopOwner(int pid) = 0;
  // The window manager's process.
  virtual bool isWindowManager(int pid) = 0;
};

}  // namespace kestrova
