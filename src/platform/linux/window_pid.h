#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <vector>

namespace kestrova {

// The pid owning each window, 0 when none is known. The X server's own
// answer comes first (X-Resource QueryClientIds, local client pid: the
// process behind the connection that created the window), so a client
// cannot claim another process's pid; else the window's `_NET_WM_PID`
// (remote clients, servers without the extension). Values outside
// 1..INT32_MAX count as none.
//
// Every request is sent before any reply is read: one round trip for the
// whole list. The window list and the apps list both read pids here, so
// they agree on who owns a window.
std::vector<int> windowPids(xcb_connection_t* conn, xcb_ewmh_connection_t* ewmh,
                            const std::vector<xcb_window_t>& windows);

// One window's owner pid; 0 when none is known.
int windowPid(xcb_connection_t* conn, xcb_ewmh_connection_t* ewmh, xcb_window_t window);

}  // namespace kestrova
