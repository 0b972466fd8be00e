#include "platform/linux/desktop_backends.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "base/thread_sequence.h"
#include "platform/linux/app_catalog.h"
#include "platform/linux/app_entries.h"
#include "platform/linux/capture_source_x11.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/display_power_x11.h"
#include "platform/linux/event_poster_xtest.h"
#include "platform/linux/h264_compressor_x264.h"
#include "platform/linux/jpeg_encoder_turbo.h"
#include "platform/linux/keyboard_layout_xkb.h"
#include "platform/linux/lock_state_linux.h"
#include "platform/linux/pointer_reader_x11.h"
#include "platform/linux/window_services_ewmh.h"
#include "platform/linux/workspace_x11.h"

namespace kestrova {
namespace {

// Whether the server of `c` has the extension called `name`.
bool hasExtension(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_query_extension(c, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_query_extension_reply_t* reply = xcb_query_extension_reply(c, cookie, nullptr);
  bool present = reply && reply->present;
  std::free(reply);
  return present;
}

}  // namespace

std::optional<DesktopBackends> DesktopBackends::open(const std::string& display,
                                                     std::string* error) {
  const char* name = display.empty() ? nullptr : display.c_str();
  // One look at the display first: when it does not answer nothing can be
  // had, and when it does, it tells why a part that needs an extension is
  // missing.
  xcb_connection_t* probe = xcb_connect(name, nullptr);
  if (xcb_connection_has_error(probe)) {
    xcb_disconnect(probe);
    if (error) *error = "cannot open the X display";
    return std::nullopt;
  }
  const bool xtest = hasExtension(probe, "XTEST");
  const bool xkb = hasExtension(probe, "XKEYBOARD");
  xcb_disconnect(probe);

  DesktopBackends parts;
  std::string why;
  auto capture = std::make_unique<ThreadSequence>("velmorin.capture");
  X11CaptureSource::Options captureOptions;
  captureOptions.display = display;
  if (auto source = X11CaptureSource::open(*capture, captureOptions, &why)) {
    parts.capture.value = std::move(source);
    parts.captureSequence = std::move(capture);
  } else {
    parts.capture.missing = why;
  }
  why.clear();
  parts.windows.value = WindowServicesEwmh::connect(name, &why);
  if (!parts.windows) parts.windows.missing = why;
  parts.h264.value = std::make_unique<X264CompressorFactory>();
  parts.jpeg.value = std::make_unique<TurboJpegEncoder>();
  parts.poster.value = XTestEventPoster::open(name);
  if (!parts.poster) {
    parts.poster.missing = xtest ? "the X display refused XTEST" : "the X display lacks XTEST";
  }
  parts.layout.value = XkbKeyboardLayout::open(name);
  if (!parts.layout) {
    parts.layout.missing = xkb ? "the X display refused XKB" : "the X display lacks XKB";
  }
  why.clear();
  parts.pointer.value = X11PointerReader::open(display, &why);
  if (!parts.pointer) parts.pointer.missing = why;
  auto entries =
      std::make_shared<AppEntries>(xdgDataFoldersOfEnvironment(), messagesLocaleOfEnvironment());
  for (auto* slot : {&parts.workspace, &parts.frontReader}) {
    why.clear();
    if (auto workspace = WorkspaceX11::connect(name, &why)) {
      workspace->setEntryMatcher([entries](RunningApp& app) { entries->match(app); });
      slot->value = std::move(workspace);
    } else {
      slot->missing = why;
    }
  }
  why.clear();
  parts.display.value = X11DisplayPower::open(
      display, [] { return QDBusConnection::sessionBus(); }, &why);
  if (!parts.display) parts.display.missing = why;
  why.clear();
  parts.lock.value = LinuxLockState::open(
      display, [] { return QDBusConnection::systemBus(); },
      [] { return QDBusConnection::sessionBus(); }, &why);
  if (!parts.lock) parts.lock.missing = why;
  why.clear();
  parts.lockQuery.value = LinuxLockState::open(
      display,
      [] {
        return QDBusConnection::connectToBus(QDBusConnection::SystemBus,
                                             "kestrova.lockquery.system");
      },
      [] {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             "kestrova.lockquery.session");
      },
      &why);
  if (!parts.lockQuery) parts.lockQuery.missing = why;
  return parts;
}

}  // namespace kestrova
