#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <string>

namespace kestrova {

// Whether the desktop has a tray to show an icon in now: a StatusNotifier
// host registered with org.kde.StatusNotifierWatcher on the session bus, or
// an XEmbed tray owning the _NET_SYSTEM_TRAY_S<screen> selection. Main
// thread only (it uses the process's session bus through QtDBus).
class TrayHostProbe {
 public:
  // `display` empty: $DISPLAY. Without a display only the bus is asked.
  explicit TrayHostProbe(const std::string& display);
  ~TrayHostProbe();
  TrayHostProbe(const TrayHostProbe&) = delete;
  TrayHostProbe& operator=(const TrayHostProbe&) = delete;

  bool present();

 private:
  bool statusNotifierHost();
  bool xembedTray();

  xcb_connection_t* connection_ = nullptr;
  xcb_atom_t selection_ = XCB_NONE;
};

}  // namespace kestrova
