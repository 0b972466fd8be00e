/*
 * Asks the X server which display is primary and returns its rectangle. The version found first
 * decides which requests may be sent: the monitor list is tried on 1.5, and the older output and
 * CRTC requests serve both older servers and a monitor list that names no usable primary. Replies
 * are held in owning wrappers, so the early returns need no cleanup.
 */
#include "platform/linux/randr_main_display.h"

#include "platform/linux/xcb_reply.h"

#include <xcb/randr.h>

#include <cstdlib>
#include <memory>

namespace kestrova {

namespace {}  // namespace

int randrVersion(xcb_connection_t* c) {
  // xcb caches this answer and owns it, so it must not be freed.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (!ext || !ext->present) return 0;
  Reply<xcb_randr_query_version_reply_t> v(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  if (!v) return 0;
  // 1.5 becomes 105 and 1.3 becomes 103, which lets versions be compared as plain integers.
  return int(v->major_version) * 100 + int(v->minor_version);
}

std::optional<MainDisplay> randrMainDisplay(xcb_connection_t* c, xcb_window_t root, int version) {
  if (version >= 105) {
    Reply<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (monitors) {
      auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get());
      for (; it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        // A primary monitor without an area is skipped, so the older requests still get their
        // turn.
        if (!m->primary || m->width == 0 || m->height == 0) continue;
        // A monitor may have no outputs, and then there is no first element to read.
        std::uint32_t id = m->nOutput > 0 ? xcb_randr_monitor_info_outputs(m)[0] : m->name;
        return MainDisplay{id, m->x, m->y, m->width, m->height};
      }
    }
  }
  if (version < 103) return std::nullopt;
  Reply<xcb_randr_get_output_primary_reply_t> primary(
      xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));
  // Each request below needs an id from the reply before it, so they cannot be sent together.
  if (!primary || primary->output == XCB_NONE) return std::nullopt;
  Reply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
      c, xcb_randr_get_output_info(c, primary->output, XCB_CURRENT_TIME), nullptr));
  // An output without a CRTC is not showing anything and has no position.
  if (!output || output->crtc == XCB_NONE) return std::nullopt;
  Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
      c, xcb_randr_get_crtc_info(c, output->crtc, XCB_CURRENT_TIME), nullptr));
  if (!crtc || crtc->width == 0 || crtc->height == 0) return std::nullopt;
  return MainDisplay{primary->output, crtc->x, crtc->y, crtc->width, crtc->height};
}

}  // namespace kestrova
