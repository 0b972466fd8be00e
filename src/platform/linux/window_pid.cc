/*
 * Finds the process id behind each X window, from the X server's resource extension where it
 * answers and from the window's _NET_WM_PID property otherwise. Requests for all windows are sent
 * before the first reply is read, so a long list costs about one round trip, not one per window.
 */
#include "platform/linux/window_pid.h"

#include <xcb/res.h>

#include <climits>
#include <cstdlib>

#include "platform/linux/xcb_reply.h"

namespace kestrova {

namespace {

// Maps anything that cannot be a pid to 0, the mark for unknown: 4242 stays 4242, while 0 and
// 4294967295 give 0.
int validPid(std::uint64_t v) { return v >= 1 && v <= std::uint64_t(INT_MAX) ? int(v) : 0; }

// Must be asked first: sending a request of an extension the server lacks breaks the xcb
// connection.
bool hasResourceExtension(xcb_connection_t* conn) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_res_id);
  return ext && ext->present;
}

// The server's answer, 0 when it gives none (remote client, no such window).
int pidFromServer(xcb_connection_t* conn, xcb_res_query_client_ids_cookie_t cookie) {
  xcb_generic_error_t* err = nullptr;
  Reply<xcb_res_query_client_ids_reply_t> reply(xcb_res_query_client_ids_reply(conn, cookie, &err));
  std::free(err);
  if (!reply) return 0;
  for (xcb_res_client_id_value_iterator_t it = xcb_res_query_client_ids_ids_iterator(reply.get());
       it.rem > 0; xcb_res_client_id_value_next(&it)) {
    // What each value answers is its first member.
    const auto* asked = reinterpret_cast<const xcb_res_client_id_spec_t*>(it.data);
    if (!(asked->mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
    if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
    return validPid(*xcb_res_client_id_value_value(it.data));
  }
  return 0;
}

}  // namespace

std::vector<int> windowPids(xcb_connection_t* conn, xcb_ewmh_connection_t* ewmh,
                            const std::vector<xcb_window_t>& windows) {
  bool fromServer = hasResourceExtension(conn);
  std::vector<xcb_res_query_client_ids_cookie_t> server;
  std::vector<xcb_get_property_cookie_t> property;
  server.reserve(windows.size());
  property.reserve(windows.size());
  for (xcb_window_t w : windows) {
    if (fromServer) {
      xcb_res_client_id_spec_t ask{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      server.push_back(xcb_res_query_client_ids(conn, 1, &ask));
    }
    property.push_back(xcb_ewmh_get_wm_pid(ewmh, w));
  }
  // Cookies were pushed in window order, so index i means the same window in each vector.
  std::vector<int> out(windows.size(), 0);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (fromServer) out[i] = pidFromServer(conn, server[i]);
    uint32_t written = 0;
    xcb_generic_error_t* err = nullptr;
    // Read even when the server gave a pid, or the unread reply would stay queued in the
    // connection.
    bool has = xcb_ewmh_get_wm_pid_reply(ewmh, property[i], &written, &err);
    std::free(err);
    // The server's answer wins; the property is only what the client wrote about itself.
    if (out[i] == 0 && has) out[i] = validPid(written);
  }
  return out;
}

int windowPid(xcb_connection_t* conn, xcb_ewmh_connection_t* ewmh, xcb_window_t window) {
  return windowPids(conn, ewmh, {window}).front();
}

}  // namespace kestrova
