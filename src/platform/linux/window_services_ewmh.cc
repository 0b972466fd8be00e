/*
 * Answers questions about windows and the main display from X properties, and asks the window
 * manager to move, size or raise a window. connect opens the session and stores the opacity atom
 * and RandR version that later calls use. Window searches start from the stacking list turned
 * front to back; pidOf then ties a window to a process, and atoms decodes type and state lists.
 * Reads turn failed replies into an empty optional, an empty list or a default, while the writes
 * queue a request and flush it without waiting to learn whether the window manager acted.
 */
#include "platform/linux/window_services_ewmh.h"

#include "platform/linux/xcb_reply.h"

#include "platform/linux/randr_main_display.h"
#include "platform/linux/window_pid.h"

#include <algorithm>
#include <cstdlib>

namespace kestrova {

namespace {

// Hands a malloc'd xcb reply to an owning Reply. A null reply gives an empty one, which callers
// test before reading fields; free accepts null, so the success case needs no branch.
template <typename T>
Reply<T> take(T* reply, xcb_generic_error_t* error) {
  std::free(error);
  return Reply<T>(reply);
}

bool contains(const std::vector<xcb_atom_t>& list, xcb_atom_t a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

// Overlap of two origin-and-size rectangles: a 1920x1080 display at 0,0 and an area of 3840x1050
// at 0,30 give 0,30 with 1920x1050. Rectangles that merely touch count as not overlapping.
Rect intersect(const Rect& a, const Rect& b) {
  double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  double x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  if (x1 <= x0 || y1 <= y0) return a;  // no overlap: keep the screen itself
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

std::unique_ptr<WindowServicesEwmh> WindowServicesEwmh::connect(const char* display,
                                                                std::string* error) {
  std::unique_ptr<WindowServicesEwmh> s(new WindowServicesEwmh());
  if (!s->x_.open(display, error)) return nullptr;

  static const char kOpacity[] = "_NET_WM_WINDOW_OPACITY";
  xcb_generic_error_t* err = nullptr;
  auto atom =
      take(xcb_intern_atom_reply(
               s->x_.conn, xcb_intern_atom(s->x_.conn, 0, sizeof kOpacity - 1, kOpacity), &err),
           err);
  // If interning fails the atom stays XCB_NONE; the opacity request made with it then brings no
  // value and onScreenWindows leaves alpha at its default.
  if (atom) s->opacityAtom_ = atom->atom;

  // Kept for mainDisplayBounds, which passes it to randrMainDisplay instead of asking the server
  // again.
  s->randr_ = randrVersion(s->x_.conn);
  return s;
}

WindowServicesEwmh::~WindowServicesEwmh() = default;

bool WindowServicesEwmh::alive() const { return x_.alive(); }

// Waits for a property request that was already sent. It serves both window types and window
// states, since both are plain atom lists.
std::optional<std::vector<xcb_atom_t>> WindowServicesEwmh::atoms(xcb_get_property_cookie_t cookie) {
  xcb_ewmh_get_atoms_reply_t reply;
  xcb_generic_error_t* err = nullptr;
  if (!xcb_ewmh_get_atoms_reply(&x_.ewmh, cookie, &reply, &err)) {
    std::free(err);
    return std::nullopt;
  }
  // The atoms belong to the reply, so they are copied before the wipe releases them.
  std::vector<xcb_atom_t> out(reply.atoms, reply.atoms + reply.atoms_len);
  xcb_ewmh_get_atoms_reply_wipe(&reply);
  return out;
}

std::optional<std::vector<xcb_window_t>> WindowServicesEwmh::stackingFrontToBack() {
  xcb_ewmh_get_windows_reply_t reply;
  xcb_generic_error_t* err = nullptr;
  if (!xcb_ewmh_get_client_list_stacking_reply(
          &x_.ewmh, xcb_ewmh_get_client_list_stacking(&x_.ewmh, x_.screen), &reply, &err)) {
    std::free(err);
    return std::nullopt;
  }
  // The property lists bottom to top.
  std::vector<xcb_window_t> out(reply.windows, reply.windows + reply.windows_len);
  xcb_ewmh_get_windows_reply_wipe(&reply);
  // mainWindow relies on this order: it stops at its first match, which must be the frontmost one.
  std::reverse(out.begin(), out.end());
  return out;
}

std::optional<Rect> WindowServicesEwmh::clientRect(xcb_window_t w) {
  xcb_get_geometry_cookie_t gc = xcb_get_geometry(x_.conn, w);
  // The window's own 0,0 is translated to the root because the x and y in its geometry are
  // relative to its parent, which is the frame once a window manager has reparented it.
  xcb_translate_coordinates_cookie_t tc = xcb_translate_coordinates(x_.conn, w, x_.root, 0, 0);
  xcb_generic_error_t* err = nullptr;
  auto geo = take(xcb_get_geometry_reply(x_.conn, gc, &err), err);
  err = nullptr;
  auto pos = take(xcb_translate_coordinates_reply(x_.conn, tc, &err), err);
  if (!geo || !pos) return std::nullopt;
  return Rect{double(pos->dst_x), double(pos->dst_y), double(geo->width), double(geo->height)};
}

// Gives none when the connection or the stacking list fails, but an empty list when no window
// passes the filters. A window destroyed after the list was read has no attributes reply and
// simply drops out.
std::optional<std::vector<WindowEntry>> WindowServicesEwmh::onScreenWindows() {
  if (!alive()) return std::nullopt;
  std::optional<std::vector<xcb_window_t>> stack = stackingFrontToBack();
  if (!stack) return std::nullopt;

  // Every request first, then every reply: one round trip for the list.
  struct Pending {
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t type, state, desktop, opacity;
  };
  xcb_get_property_cookie_t currentDesktop = xcb_ewmh_get_current_desktop(&x_.ewmh, x_.screen);
  std::vector<Pending> pending;
  pending.reserve(stack->size());
  for (xcb_window_t w : *stack) {
    pending.push_back({w, xcb_get_window_attributes(x_.conn, w), xcb_get_geometry(x_.conn, w),
                       xcb_translate_coordinates(x_.conn, w, x_.root, 0, 0),
                       xcb_ewmh_get_wm_window_type(&x_.ewmh, w), xcb_ewmh_get_wm_state(&x_.ewmh, w),
                       xcb_ewmh_get_wm_desktop(&x_.ewmh, w),
                       xcb_get_property(x_.conn, 0, w, opacityAtom_, XCB_ATOM_CARDINAL, 0, 1)});
  }

  xcb_generic_error_t* err = nullptr;
  // Stays empty when the current desktop cannot be read; the desktop filter below is then off, and
  // windows of other desktops are listed too.
  std::optional<uint32_t> desktopNow;
  uint32_t d = 0;
  if (xcb_ewmh_get_current_desktop_reply(&x_.ewmh, currentDesktop, &d, &err)) desktopNow = d;
  std::free(err);

  // Same order as the stack, and so as pending: pids[i] belongs to pending[i].
  std::vector<int> pids = windowPids(x_.conn, &x_.ewmh, *stack);

  std::vector<WindowEntry> out;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // All of a window's replies are collected before a filter can skip it. A continue placed
    // earlier would leave replies unclaimed in the connection's queue.
    Pending& p = pending[i];
    err = nullptr;
    auto attributes = take(xcb_get_window_attributes_reply(x_.conn, p.attributes, &err), err);
    err = nullptr;
    auto geometry = take(xcb_get_geometry_reply(x_.conn, p.geometry, &err), err);
    err = nullptr;
    auto origin = take(xcb_translate_coordinates_reply(x_.conn, p.origin, &err), err);
    std::vector<xcb_atom_t> types = atoms(p.type).value_or(std::vector<xcb_atom_t>{});
    std::vector<xcb_atom_t> state = atoms(p.state).value_or(std::vector<xcb_atom_t>{});
    err = nullptr;
    uint32_t desktop = 0;
    bool hasDesktop = xcb_ewmh_get_wm_desktop_reply(&x_.ewmh, p.desktop, &desktop, &err);
    std::free(err);
    err = nullptr;
    auto opacity = take(xcb_get_property_reply(x_.conn, p.opacity, &err), err);

    // On screen: mapped, not minimised, on this desktop (or all of them).
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    if (contains(state, x_.ewmh._NET_WM_STATE_HIDDEN)) continue;
    // 0xFFFFFFFF is the EWMH value for a window on all desktops. A window goes only when both
    // desktops are known and differ: one on desktop 2 while 0 is current is dropped, one without
    // the property stays.
    if (hasDesktop && desktopNow && desktop != 0xFFFFFFFF && desktop != *desktopNow) continue;
    if (contains(types, x_.ewmh._NET_WM_WINDOW_TYPE_DESKTOP)) continue;

    WindowEntry e;
    e.number = p.window;
    e.ownerPid = pids[i];
    // Only the first listed type picks the layer, with XCB_NONE standing for untyped. The order of
    // the tests matters: a dock that is also kept above stays at 20, and ABOVE decides only for
    // normal, dialog and untyped windows.
    xcb_atom_t type = types.empty() ? XCB_NONE : types.front();
    if (type == x_.ewmh._NET_WM_WINDOW_TYPE_DOCK)
      e.layer = 20;
    else if (type != XCB_NONE && type != x_.ewmh._NET_WM_WINDOW_TYPE_NORMAL &&
             type != x_.ewmh._NET_WM_WINDOW_TYPE_DIALOG)
      e.layer = 3;
    else if (contains(state, x_.ewmh._NET_WM_STATE_ABOVE))
      e.layer = 3;
    if (geometry && origin)
      e.bounds = Rect{double(origin->dst_x), double(origin->dst_y), double(geometry->width),
                      double(geometry->height)};
    // Format and length are checked first because a client can store anything under this name.
    // 0xFFFFFFFF gives 1.0 and 0x7FFFFFFF about 0.5.
    if (opacity && opacity->format == 32 && xcb_get_property_value_length(opacity.get()) >= 4) {
      uint32_t v = *static_cast<const uint32_t*>(xcb_get_property_value(opacity.get()));
      e.alpha = double(v) / double(0xFFFFFFFFu);
    }
    out.push_back(e);
  }
  return out;
}

Rect WindowServicesEwmh::mainDisplayBounds() {
  if (!alive()) return {};
  if (std::optional<MainDisplay> m = randrMainDisplay(x_.conn, x_.root, randr_))
    return {double(m->x), double(m->y), double(m->w), double(m->h)};
  // Without a RandR answer the whole X screen counts as the main display, with its origin at 0,0.
  const xcb_screen_t* s = x_.ewmh.screens[x_.screen];
  return {0, 0, double(s->width_in_pixels), double(s->height_in_pixels)};
}

std::optional<xcb_window_t> WindowServicesEwmh::activeWindow() { return x_.activeWindow(); }

// Turns windowPid's 0 into none, so in focusedWindow and mainWindow an unknown owner matches no
// pid, not even 0.
std::optional<int> WindowServicesEwmh::pidOf(xcb_window_t w) {
  int pid = windowPid(x_.conn, &x_.ewmh, w);
  if (pid == 0) return std::nullopt;
  return pid;
}

std::optional<int> WindowServicesEwmh::frontmostPid() {
  std::optional<xcb_window_t> w = activeWindow();
  if (!w) return std::nullopt;
  return pidOf(*w);
}

std::vector<ScreenInfo> WindowServicesEwmh::screens() {
  if (!alive()) return {};
  Rect main = mainDisplayBounds();
  // Stays the full display when no work area can be read.
  Rect visible = main;
  xcb_ewmh_get_workarea_reply_t wa;
  xcb_generic_error_t* err = nullptr;
  if (xcb_ewmh_get_workarea_reply(&x_.ewmh, xcb_ewmh_get_workarea(&x_.ewmh, x_.screen), &wa,
                                  &err)) {
    uint32_t index = 0;
    xcb_generic_error_t* derr = nullptr;
    uint32_t desktop = 0;
    if (xcb_ewmh_get_current_desktop_reply(
            &x_.ewmh, xcb_ewmh_get_current_desktop(&x_.ewmh, x_.screen), &desktop, &derr))
      index = desktop;
    std::free(derr);
    if (wa.workarea_len > 0) {
      // Work areas are listed per desktop. A current desktop beyond the list, such as index 3 with
      // one entry, uses the first entry, as does an unreadable current desktop.
      const xcb_ewmh_geometry_t& g = wa.workarea[index < wa.workarea_len ? index : 0];
      // A work area may span several monitors, so it is cut down to the main display.
      visible = intersect(main, {double(g.x), double(g.y), double(g.width), double(g.height)});
    }
    xcb_ewmh_get_workarea_reply_wipe(&wa);
  }
  std::free(err);
  // Bottom-left coordinates: y measured up from the bottom of the main
  // display, with root coordinates as the global top-left points.
  auto flip = [&](const Rect& r) { return Rect{r.x, main.h - r.y - r.h, r.w, r.h}; };
  // With a main display 1080 high and a 30 pixel panel at its top, the visible area has y 30 and
  // height 1050, and flips to 1080 - 30 - 1050 = 0: its bottom edge sits on the display's bottom.
  return {ScreenInfo{flip(main), flip(visible)}};
}

std::optional<WindowElement> WindowServicesEwmh::focusedWindow(int pid) {
  std::optional<xcb_window_t> w = activeWindow();
  if (!w || pidOf(*w) != pid) return std::nullopt;
  return WindowElement{*w};
}

std::optional<WindowElement> WindowServicesEwmh::mainWindow(int pid) {
  if (!alive()) return std::nullopt;
  std::optional<std::vector<xcb_window_t>> stack = stackingFrontToBack();
  if (!stack) return std::nullopt;
  for (xcb_window_t w : *stack) {
    if (pidOf(w) != pid) continue;
    // The two unknowns are treated differently: a window whose type check gives none is passed
    // over, while one whose minimised check gives none is still accepted.
    if (isStandardWindow(WindowElement{w}) == true && isMinimised(WindowElement{w}) != true)
      return WindowElement{w};
  }
  return std::nullopt;
}

// The first listed type decides, so a dialog is not standard here although onScreenWindows puts it
// on layer 0. The transient request doubles as an existence check: a live window without that
// property still gets a reply, of length zero.
std::optional<bool> WindowServicesEwmh::isStandardWindow(WindowElement e) {
  if (!alive()) return std::nullopt;
  xcb_window_t w = xcb_window_t(e.id);
  xcb_get_property_cookie_t typeCookie = xcb_ewmh_get_wm_window_type(&x_.ewmh, w);
  xcb_get_property_cookie_t transientCookie =
      xcb_get_property(x_.conn, 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
  std::optional<std::vector<xcb_atom_t>> types = atoms(typeCookie);
  xcb_generic_error_t* err = nullptr;
  auto transient = take(xcb_get_property_reply(x_.conn, transientCookie, &err), err);
  if (!transient) return std::nullopt;  // no such window
  if (types && !types->empty()) return types->front() == x_.ewmh._NET_WM_WINDOW_TYPE_NORMAL;
  // ICCCM default: an untyped window is normal unless it is transient.
  return xcb_get_property_value_length(transient.get()) == 0;
}

std::optional<bool> WindowServicesEwmh::isFullScreen(WindowElement e) {
  // clientRect serves as an existence check. Without it a destroyed window would look like one
  // with an empty state list, and the answer would be false instead of none.
  if (!alive() || !clientRect(xcb_window_t(e.id))) return std::nullopt;
  std::vector<xcb_atom_t> state = atoms(xcb_ewmh_get_wm_state(&x_.ewmh, xcb_window_t(e.id)))
                                      .value_or(std::vector<xcb_atom_t>{});
  return contains(state, x_.ewmh._NET_WM_STATE_FULLSCREEN);
}

// Tests the same state atom that onScreenWindows filters on, so a window that is minimised by this
// test is left out of that list.
std::optional<bool> WindowServicesEwmh::isMinimised(WindowElement e) {
  if (!alive() || !clientRect(xcb_window_t(e.id))) return std::nullopt;
  std::vector<xcb_atom_t> state = atoms(xcb_ewmh_get_wm_state(&x_.ewmh, xcb_window_t(e.id)))
                                      .value_or(std::vector<xcb_atom_t>{});
  return contains(state, x_.ewmh._NET_WM_STATE_HIDDEN);
}

xcb_ewmh_get_extents_reply_t WindowServicesEwmh::frameExtents(xcb_window_t w) {
  xcb_ewmh_get_extents_reply_t extents{};
  xcb_generic_error_t* err = nullptr;
  if (!xcb_ewmh_get_frame_extents_reply(&x_.ewmh, xcb_ewmh_get_frame_extents(&x_.ewmh, w), &extents,
                                        &err)) {
    // Zero extents make the outer frame equal to the client area, so position, size and setSize
    // still work for undecorated windows.
    extents = {};
  }
  std::free(err);
  return extents;
}

// A window's position and size are those of its outer frame, title bar
// included, as a person sees the window: fitting a window to the screen must
// leave its title bar on the screen too.
std::optional<Point> WindowServicesEwmh::position(WindowElement e) {
  if (!alive()) return std::nullopt;
  xcb_window_t w = xcb_window_t(e.id);
  std::optional<Rect> r = clientRect(w);
  if (!r) return std::nullopt;
  xcb_ewmh_get_extents_reply_t extents = frameExtents(w);
  return Point{r->x - extents.left, r->y - extents.top};
}

std::optional<Size> WindowServicesEwmh::size(WindowElement e) {
  if (!alive()) return std::nullopt;
  xcb_window_t w = xcb_window_t(e.id);
  std::optional<Rect> r = clientRect(w);
  if (!r) return std::nullopt;
  xcb_ewmh_get_extents_reply_t extents = frameExtents(w);
  // A client area 792 wide with 4 pixel borders left and right gives 800; setSize does the
  // reverse.
  return Size{r->w + extents.left + extents.right, r->h + extents.top + extents.bottom};
}

Size WindowServicesEwmh::decorations(WindowElement e) {
  if (!alive()) return {};
  xcb_ewmh_get_extents_reply_t extents = frameExtents(xcb_window_t(e.id));
  // Total frame thickness per axis: extents of 4 left, 4 right, 30 top and 4 bottom give 8 by 34.
  return Size{double(extents.left + extents.right), double(extents.top + extents.bottom)};
}

void WindowServicesEwmh::setPosition(WindowElement e, Point origin) {
  if (!alive()) return;
  // Only the x and y flags are set, so the zero width and height in the request are ignored.
  // Fractions are cut toward zero: -10.7 is sent as -10, which is 0xFFFFFFF6 in the unsigned
  // field.
  auto flags = xcb_ewmh_moveresize_window_opt_flags_t(XCB_EWMH_MOVERESIZE_WINDOW_X |
                                                      XCB_EWMH_MOVERESIZE_WINDOW_Y);
  // The request's 32-bit fields carry signed values for negative origins.
  xcb_ewmh_request_moveresize_window(&x_.ewmh, x_.screen, xcb_window_t(e.id),
                                     XCB_GRAVITY_NORTH_WEST, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                     flags, uint32_t(int32_t(origin.x)),
                                     uint32_t(int32_t(origin.y)), 0, 0);
  // The request has no reply to wait for, so without a flush it could stay in the output buffer
  // until some later call.
  xcb_flush(x_.conn);
}

void WindowServicesEwmh::setSize(WindowElement e, Size s) {
  if (!alive() || s.w < 1 || s.h < 1) return;
  // The request sizes the client area; the frame adds its extents.
  xcb_ewmh_get_extents_reply_t extents = frameExtents(xcb_window_t(e.id));
  // An outer width of 800 with 4 pixel borders asks for a client width of 792. A size smaller than
  // the frame itself is held at 1, since a negative value must not reach the unsigned conversion
  // below.
  s.w = std::max(1.0, s.w - extents.left - extents.right);
  s.h = std::max(1.0, s.h - extents.top - extents.bottom);
  auto flags = xcb_ewmh_moveresize_window_opt_flags_t(XCB_EWMH_MOVERESIZE_WINDOW_WIDTH |
                                                      XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT);
  xcb_ewmh_request_moveresize_window(&x_.ewmh, x_.screen, xcb_window_t(e.id),
                                     XCB_GRAVITY_NORTH_WEST, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                     flags, 0, 0, uint32_t(s.w), uint32_t(s.h));
  xcb_flush(x_.conn);
}

void WindowServicesEwmh::raise(WindowElement e) {
  if (!alive()) return;
  // With no sibling given, ABOVE means the top of the whole stack. This only restacks; it does not
  // ask for focus.
  xcb_ewmh_request_restack_window(&x_.ewmh, x_.screen, xcb_window_t(e.id), XCB_NONE,
                                  XCB_STACK_MODE_ABOVE);
  xcb_flush(x_.conn);
}

}  // namespace kestrova
