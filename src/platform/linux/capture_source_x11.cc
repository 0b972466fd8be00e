/*
 * Captures the X11 screen: a thread waits for damage events and tells the live streams, and each
 * stream copies its rectangle of the root window through shared memory on the capture sequence,
 * scales it if needed and hands it to its output. State holds the connection, the event thread and
 * the stream list; the source and its streams share it, so the connection stays open until the
 * last of them is gone. The two threads meet in a stream's atomics, while `mutex` guards the
 * display geometry and the stream list. A stream delivers nothing before start() has attached its
 * memory segment.
 */
#include "platform/linux/capture_source_x11.h"

#include "platform/linux/xcb_reply.h"

#include "platform/linux/randr_main_display.h"
#include "platform/linux/xcb_screen.h"

#include <libyuv/scale_argb.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How soon a grab that nobody could take is tried again.
constexpr auto kBusyRetry = std::chrono::milliseconds(4);

// The steady clock, so setting the system time neither stalls nor rushes the pacing. Frame times
// come from this clock too and are not wall-clock times.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
      .count();
}

double seconds(std::int64_t ns) { return static_cast<double>(ns) / 1e9; }

// Root pixels, integers.
struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// Rounds the edges rather than the size, then cuts them to the root: x = 10.4 with w = 100.4 gives
// edges 10 and 111, so w = 101. With x = -50 and w = 200 the columns 0 to 150 remain. A rectangle
// wholly outside gets a width or height of 0, never a negative one; callers test for that.
PixelRect clip(const Rect& r, int rootW, int rootH) {
  int x0 = std::max(0, static_cast<int>(std::lround(r.x)));
  int y0 = std::max(0, static_cast<int>(std::lround(r.y)));
  int x1 = std::min(rootW, static_cast<int>(std::lround(r.x + r.w)));
  int y1 = std::min(rootH, static_cast<int>(std::lround(r.y + r.h)));
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

}  // namespace

class X11Stream;

// What the source and its streams share. Streams hold it by shared_ptr, so it can outlive the
// source that made it.
struct X11CaptureSource::State {
  State(Sequence& seq, Options opts) : capture(seq), options(std::move(opts)) {}
  // Also runs after a connect() that failed halfway: stopEvents() does nothing without a thread,
  // and `conn` is null if the display never opened. The thread has to end before the connection it
  // waits on is closed.
  ~State() {
    stopEvents();
    if (conn) xcb_disconnect(conn);
  }

  bool connect(std::string* error);
  void refreshMainDisplay();
  ShareableContent content();
  void eventLoop();
  void stopEvents();
  void addStream(const std::shared_ptr<X11Stream>& s);
  void removeStream(const X11Stream* s);

  Sequence& capture;
  Options options;
  // From here to `stackingAtom` the fields are set in connect() before the event thread starts and
  // stay unchanged afterwards, so both threads read them without the lock.
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  std::uint8_t rootDepth = 0;
  xcb_damage_damage_t damage = 0;
  std::uint8_t damageEvent = 0;
  int randr = 0;  // randrVersion
  xcb_window_t wakeWindow = 0;
  xcb_atom_t stackingAtom = XCB_NONE;

  mutable std::mutex mutex;  // guards the fields below
  int rootW = 0, rootH = 0;  // RandR may resize the root
  std::uint32_t mainId = 0;
  PixelRect main;  // root pixels
  // Weak, because each stream holds State: strong pointers would form a cycle and keep both alive.
  std::vector<std::weak_ptr<X11Stream>> streams;

  std::atomic<bool> quitting{false};
  std::thread events;
};

// One stream: grabs on the capture sequence when damage says the screen
// changed, at most `fps` times a second.
class X11Stream final : public CaptureStream, public std::enable_shared_from_this<X11Stream> {
 public:
  X11Stream(std::shared_ptr<X11CaptureSource::State> state, PixelRect grab, Rect global,
            const StreamConfig& config, std::shared_ptr<CaptureStreamOutput> output)
      : state_(std::move(state)),
        grab_(grab),
        global_(global),
        outW_(config.width),
        outH_(config.height),
        fps_(std::max(1, config.fps)),
        output_(std::move(output)) {}
  ~X11Stream() override { releaseShm(); }

  // Runs as a task on the capture sequence, holding the stream alive until it is done. `running_`
  // must be set before schedule(), which does nothing for a stream that is not running. A failed
  // attach is reported through `done` and leaves the stream out of the list.
  void start(CaptureDone done) override {
    state_->capture.post([self = shared_from_this(), done = std::move(done)] {
      if (auto error = self->attachShm()) {
        done(error);
        return;
      }
      self->running_ = true;
      self->dirty_ = true;  // the first picture at once
      self->lastFrameNs_ = nowNs();
      self->state_->addStream(self);
      self->schedule();
      self->scheduleIdle();
      done(std::nullopt);
    });
  }

  void stop(CaptureDone done) override {
    // Set at once on the caller's thread, so that a grab or tick still queued finds the stream
    // stopped, and an error from now on is not reported as a surprise stop.
    stopAsked_ = true;
    running_ = false;
    // After any grab in progress: no frame follows the completion.
    state_->capture.post([self = shared_from_this(), done = std::move(done)] {
      // Again, because a start() task that was still queued when stop() was called has set it to
      // true in the meantime.
      self->running_ = false;
      self->idleTask_.cancel();
      self->state_->removeStream(self.get());
      self->releaseShm();
      done(std::nullopt);
    });
  }

  // Only the frame rate changes; the output size is fixed for the stream's life. The new rate
  // counts from the next scheduling on, and `done` runs right here on the caller's thread.
  void updateConfiguration(const StreamConfig& config, CaptureDone done) override {
    fps_ = std::max(1, config.fps);
    done(std::nullopt);
  }

  // Event thread: the screen changed.
  void damaged() {
    // Before schedule(), in this order: if a grab is already scheduled, schedule() returns early
    // and that grab has to find the mark.
    dirty_ = true;
    schedule();
  }

  // Called from the capture sequence when a grab fails and from the event thread when the
  // connection is lost, so the output can hear of it on either thread. The exchange lets one
  // report through when both happen, and none follows a stop().
  void fail(const CaptureError& error) {
    running_ = false;
    if (stopAsked_ || reported_.exchange(true)) return;
    output_->streamStopped(error);
  }

 private:
  // Queues one grab for the earliest moment the frame rate allows; `scheduled_` folds further
  // damage into it. At 50 fps the interval is 20 ms: with the last grab 5 ms ago the wait is 15
  // ms, with the last 30 ms ago the grab is posted at once. Called from both threads.
  void schedule() {
    if (!running_ || scheduled_.exchange(true)) return;
    std::int64_t interval = 1'000'000'000LL / fps_.load();
    std::int64_t wait = lastGrabNs_.load() + interval - nowNs();
    // Weak, so that a waiting task does not keep a dropped stream alive.
    auto task = [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->grabNow();
    };
    if (wait <= 0) {
      state_->capture.post(std::move(task));
    } else {
      state_->capture.postDelayed(std::chrono::nanoseconds(wait), std::move(task));
    }
  }

  void scheduleIdle() {
    idleTask_ =
        state_->capture.postDelayed(state_->options.idleInterval, [weak = weak_from_this()] {
          if (auto self = weak.lock()) self->idleTick();
        });
  }

  // Ticks at a fixed interval and sends a frame without a picture if nothing was delivered for
  // that long. With 1000 ms, a picture at 1.3 s makes the tick at 2.0 s pass silently (0.7 s) and
  // the one at 3.0 s send. Once the stream stops running the ticks end, as none is scheduled
  // again.
  void idleTick() {
    if (!running_) return;
    std::int64_t now = nowNs();
    auto idle = std::chrono::duration_cast<std::chrono::nanoseconds>(state_->options.idleInterval);
    // The millisecond of slack keeps a tick that comes a hair early from skipping a whole
    // interval.
    if (!dirty_ && now - lastFrameNs_ >= idle.count() - 1'000'000) {
      lastFrameNs_ = now;
      CaptureFrame frame;
      frame.presentationTime = seconds(now);
      output_->streamFrame(frame);
    }
    scheduleIdle();
  }

  void grabNow() {
    // Cleared before `dirty_` is read: damage that arrives after the read can then schedule a grab
    // of its own instead of relying on this one.
    scheduled_ = false;
    if (!running_ || !dirty_.load()) return;
    if (!output_->wantsPicture()) {
      // The viewers are still busy with earlier pictures: look again soon,
      // with the change still pending.
      if (!scheduled_.exchange(true)) {
        state_->capture.postDelayed(kBusyRetry, [weak = weak_from_this()] {
          if (auto self = weak.lock()) self->grabNow();
        });
      }
      return;
    }
    // Cleared before the image is requested. A change during the grab marks the stream again and
    // brings another grab; clearing afterwards would lose it.
    dirty_ = false;
    std::int64_t start = nowNs();
    // Grabs keep to a fixed cadence: a grab that ran late still counts from
    // the moment it was due, so one slow frame does not push every later
    // grab back. After a pause (idle screen) the cadence starts afresh.
    std::int64_t interval = 1'000'000'000LL / fps_.load();
    std::int64_t due = lastGrabNs_.load() + interval;
    // At 50 fps with the last grab counted at 100 ms, the next is due at 120. Starting at 125 is
    // recorded as 120, so the one after is due at 140, not 145. Starting at 145 is a full interval
    // or more late and is recorded as 145, which avoids a burst of catch-up grabs.
    lastGrabNs_ = (start >= due && start - due < interval) ? due : start;
    xcb_connection_t* c = state_->conn;
    xcb_generic_error_t* err = nullptr;
    // Blocks until the server has written the pixels into the segment; the reply itself carries no
    // pixels. All grabs of this stream reuse the one segment, so the pixels must be copied out
    // before the next.
    Reply<xcb_shm_get_image_reply_t> reply(
        xcb_shm_get_image_reply(c,
                                xcb_shm_get_image(c, state_->root, grab_.x, grab_.y, grab_.w,
                                                  grab_.h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0),
                                &err));
    if (!reply) {
      // -1 when there is no X error to quote, as when the connection broke.
      int code = err ? err->error_code : -1;
      std::free(err);
      if (xcb_connection_has_error(c)) {
        fail({-1, "the X display closed the connection"});
      } else {
        fail({code, "X11 MIT-SHM GetImage failed (error " + std::to_string(code) + ")"});
      }
      return;
    }

    std::shared_ptr<Picture> picture = freePicture();
    const auto* src = static_cast<const std::uint8_t*>(shmAddr_);
    // Same size: the segment's rows are grab_.w * 4 bytes with no padding, just like the
    // picture's, so one copy of the whole block does.
    if (outW_ == grab_.w && outH_ == grab_.h) {
      std::memcpy(picture->pixels.data(), src, picture->pixels.size());
    } else {
      libyuv::ARGBScale(src, grab_.w * 4, grab_.w, grab_.h, picture->pixels.data(), picture->stride,
                        outW_, outH_, libyuv::kFilterBilinear);
    }

    CaptureFrame frame;
    frame.picture = std::move(picture);
    frame.presentationTime = seconds(start);
    FrameInfo info;
    info.contentRect = Rect{0, 0, double(outW_), double(outH_)};
    info.boundingRect = global_;
    info.scaleFactor = 1.0;
    frame.info = info;
    lastFrameNs_ = nowNs();
    output_->streamFrame(frame);
  }

  // A picture nobody else holds any more, so that a 7 MB buffer is not
  // allocated and cleared for every frame. The encoders hold a few at most.
  std::shared_ptr<Picture> freePicture() {
    // A count of 1 means that only the pool holds the picture. No one else can raise it again,
    // since new holders get their copy from this sequence.
    for (auto& held : pool_) {
      if (held.use_count() == 1) {
        // Pairs with the release of the last other holder, so its reads of
        // the pixels are over before they are written again.
        std::atomic_thread_fence(std::memory_order_acquire);
        return held;
      }
    }
    auto picture = std::make_shared<Picture>();
    picture->width = outW_;
    picture->height = outH_;
    picture->stride = outW_ * 4;
    picture->pixels.resize(static_cast<std::size_t>(picture->stride) * outH_);
    // When all pooled pictures are in use, further ones are handed out unpooled and freed by their
    // last holder, so the pool stays bounded.
    if (pool_.size() < kPoolSize) pool_.push_back(picture);
    return picture;
  }

  std::optional<CaptureError> attachShm() {
    if (grab_.w <= 0 || grab_.h <= 0) return CaptureError{-2, "nothing of the target is on screen"};
    // Four bytes a pixel, which connect() prepares for by accepting only depths 24 and 32. The
    // cast comes first so that the product is not computed in int.
    std::size_t size = static_cast<std::size_t>(grab_.w) * grab_.h * 4;
    shmId_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shmId_ < 0) return CaptureError{errno, std::string("shmget failed: ") + strerror(errno)};
    shmAddr_ = shmat(shmId_, nullptr, 0);
    if (shmAddr_ == reinterpret_cast<void*>(-1)) {
      // Saved first, because shmctl may overwrite errno.
      int e = errno;
      shmctl(shmId_, IPC_RMID, nullptr);
      shmAddr_ = nullptr;
      shmId_ = -1;
      return CaptureError{e, std::string("shmat failed: ") + strerror(e)};
    }
    xcb_connection_t* c = state_->conn;
    seg_ = xcb_generate_id(c);
    // The checked form waits for the server's answer. The removal below must not come before the
    // server has attached, and it precedes the error test so that the refused case is cleaned up
    // as well.
    xcb_generic_error_t* err = xcb_request_check(c, xcb_shm_attach_checked(c, seg_, shmId_, 0));
    // Gone once both sides detach, even if the program dies.
    shmctl(shmId_, IPC_RMID, nullptr);
    if (err) {
      int code = err->error_code;
      std::free(err);
      shmdt(shmAddr_);
      shmAddr_ = nullptr;
      seg_ = 0;
      return CaptureError{code, "X11 MIT-SHM attach failed"};
    }
    return std::nullopt;
  }

  // Reached from stop() and again from the destructor; the null address makes the second call do
  // nothing. `state_` still holds the connection open at this point.
  void releaseShm() {
    if (!shmAddr_) return;
    if (seg_) {
      xcb_shm_detach(state_->conn, seg_);
      xcb_flush(state_->conn);
    }
    shmdt(shmAddr_);
    shmAddr_ = nullptr;
    seg_ = 0;
  }

  std::shared_ptr<X11CaptureSource::State> state_;
  const PixelRect grab_;
  const Rect global_;
  const int outW_, outH_;
  std::atomic<int> fps_;
  std::shared_ptr<CaptureStreamOutput> output_;

  std::atomic<bool> running_{false};
  std::atomic<bool> stopAsked_{false};
  std::atomic<bool> reported_{false};
  std::atomic<bool> dirty_{false};
  std::atomic<bool> scheduled_{false};
  // Starts at 0, far in the past, so the first grab does not wait.
  std::atomic<std::int64_t> lastGrabNs_{0};

  // Capture sequence.
  std::int64_t lastFrameNs_ = 0;
  DelayedTask idleTask_;
  int shmId_ = -1;
  void* shmAddr_ = nullptr;
  static constexpr std::size_t kPoolSize = 6;
  std::vector<std::shared_ptr<Picture>> pool_;
  xcb_shm_seg_t seg_ = 0;
};

// ---- State ----

bool X11CaptureSource::State::connect(std::string* error) {
  std::optional<XcbScreen> x = connectToScreen(options.display, error);
  if (!x) return false;
  conn = x->connection;
  root = x->screen->root;
  {
    std::lock_guard lock(mutex);
    rootW = x->screen->width_in_pixels;
    rootH = x->screen->height_in_pixels;
  }
  rootDepth = x->screen->root_depth;
  if (rootDepth != 24 && rootDepth != 32) {
    *error = "the root window's depth is " + std::to_string(rootDepth) + ", not 24 or 32";
    return false;
  }

  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(conn, &xcb_shm_id);
  if (!shm || !shm->present) {
    *error = "the X display lacks MIT-SHM";
    return false;
  }
  const xcb_query_extension_reply_t* dmg = xcb_get_extension_data(conn, &xcb_damage_id);
  if (!dmg || !dmg->present) {
    *error = "the X display lacks DAMAGE";
    return false;
  }
  damageEvent = dmg->first_event;
  // DAMAGE requires the client to state its version before it makes other requests.
  Reply<xcb_damage_query_version_reply_t> dv(xcb_damage_query_version_reply(
      conn, xcb_damage_query_version(conn, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
      nullptr));
  if (!dv) {
    *error = "the X display's DAMAGE does not answer";
    return false;
  }
  randr = randrVersion(conn);
  Reply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(conn,
                            xcb_intern_atom(conn, 1, std::strlen("_NET_CLIENT_LIST_STACKING"),
                                            "_NET_CLIENT_LIST_STACKING"),
                            nullptr));
  // The request does not create the atom, so it can come back as none if no program has used that
  // name; content() then lists the root's children.
  if (atom) stackingAtom = atom->atom;

  damage = xcb_generate_id(conn);
  // This level reports once when the region turns from empty to non-empty, then stays silent until
  // eventLoop() empties it. A busy screen thus costs few events.
  xcb_damage_create(conn, damage, root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  // A window of our own that the event thread is woken through.
  wakeWindow = xcb_generate_id(conn);
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, wakeWindow, root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_flush(conn);
  refreshMainDisplay();
  events = std::thread([this] { eventLoop(); });
  return true;
}

// Asks the server without holding the lock, so mainDisplayId() and mainDisplayBounds() do not wait
// for a round trip, then stores all fields together. Without a RandR display the whole root stands
// in, with id 0; if the geometry request fails the last known size is kept.
void X11CaptureSource::State::refreshMainDisplay() {
  std::uint32_t id = 0;
  int w = 0, h = 0;
  {
    std::lock_guard lock(mutex);
    w = rootW;
    h = rootH;
  }
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(conn, xcb_get_geometry(conn, root), nullptr));
  if (geometry) {
    w = geometry->width;
    h = geometry->height;
  }
  PixelRect r{0, 0, w, h};
  if (std::optional<MainDisplay> m = randrMainDisplay(conn, root, randr)) {
    id = m->id;
    r = {m->x, m->y, m->w, m->h};
  }
  std::lock_guard lock(mutex);
  rootW = w;
  rootH = h;
  mainId = id;
  main = r;
}

// Runs on the capture sequence and blocks on several round trips.
ShareableContent X11CaptureSource::State::content() {
  refreshMainDisplay();
  PixelRect m;
  std::uint32_t id;
  int w, h;
  {
    std::lock_guard lock(mutex);
    m = main;
    id = mainId;
    w = rootW;
    h = rootH;
  }
  ShareableContent out;
  out.displays.push_back({id, Rect{double(m.x), double(m.y), double(m.w), double(m.h)}, m.w});
  out.screenArea = Rect{0, 0, double(w), double(h)};

  // Managed windows from the window manager, else the root's children;
  // both lists run bottom to top.
  std::vector<xcb_window_t> windows;
  if (stackingAtom != XCB_NONE) {
    Reply<xcb_get_property_reply_t> prop(xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, root, stackingAtom, XCB_ATOM_WINDOW, 0, 4096), nullptr));
    if (prop && prop->format == 32) {
      auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(prop.get()));
      // The length is in bytes: 12 bytes are 3 windows. The request above reads at most 4096 of
      // them.
      windows.assign(ids, ids + xcb_get_property_value_length(prop.get()) / 4);
    }
  }
  if (windows.empty()) {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr));
    if (tree) {
      auto* ids = xcb_query_tree_children(tree.get());
      windows.assign(ids, ids + xcb_query_tree_children_length(tree.get()));
    }
  }
  std::erase(windows, wakeWindow);

  // All requests first, then the replies: one round trip in all.
  std::vector<xcb_get_window_attributes_cookie_t> attrs;
  std::vector<xcb_get_geometry_cookie_t> geoms;
  std::vector<xcb_translate_coordinates_cookie_t> places;
  for (xcb_window_t w : windows) {
    attrs.push_back(xcb_get_window_attributes(conn, w));
    geoms.push_back(xcb_get_geometry(conn, w));
    // Where the window's own corner lies in the root. The geometry reply gives a position relative
    // to the parent, which may be a window manager's frame.
    places.push_back(xcb_translate_coordinates(conn, w, root, 0, 0));
  }
  std::vector<ShareableWindow> listed;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(conn, attrs[i], nullptr));
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn, geoms[i], nullptr));
    Reply<xcb_translate_coordinates_reply_t> p(
        xcb_translate_coordinates_reply(conn, places[i], nullptr));
    // A window may close between the listing and these requests; it is skipped. All three replies
    // are fetched before this test so that none stays queued in the connection.
    if (!a || !g || !p) continue;
    if (a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
      continue;
    listed.push_back({windows[i], Rect{double(p->dst_x), double(p->dst_y), double(g->width),
                                       double(g->height)}});
  }
  out.windows.assign(listed.rbegin(), listed.rend());  // front to back
  return out;
}

void X11CaptureSource::State::addStream(const std::shared_ptr<X11Stream>& s) {
  std::lock_guard lock(mutex);
  std::erase_if(streams, [](const auto& w) { return w.expired(); });
  streams.push_back(s);
}

void X11CaptureSource::State::removeStream(const X11Stream* s) {
  std::lock_guard lock(mutex);
  std::erase_if(streams, [s](const auto& w) {
    auto p = w.lock();
    return !p || p.get() == s;
  });
}

void X11CaptureSource::State::eventLoop() {
  while (!quitting) {
    xcb_generic_event_t* event = xcb_wait_for_event(conn);
    if (!event) {
      // The connection is gone: every stream stops with an error.
      std::vector<std::shared_ptr<X11Stream>> live;
      {
        std::lock_guard lock(mutex);
        // Strong references are gathered under the lock and used after it is released, since
        // streamStopped() is the output's code and may ask the source for its display, which takes
        // the same lock.
        for (auto& w : streams)
          if (auto s = w.lock()) live.push_back(std::move(s));
      }
      for (auto& s : live) s->fail({-1, "the X display closed the connection"});
      return;
    }
    // The top bit only marks events sent by another client's request. The wake-up message fails
    // the test below and leads back to `quitting`.
    std::uint8_t type = event->response_type & 0x7f;
    std::free(event);
    if (type != damageEvent + XCB_DAMAGE_NOTIFY) continue;
    // Take the damage away now: the next change sends the next event.
    xcb_damage_subtract(conn, damage, XCB_NONE, XCB_NONE);
    // Without the flush the request could sit in the buffer while the thread waits for an event
    // that only it can bring about.
    xcb_flush(conn);
    std::vector<std::shared_ptr<X11Stream>> live;
    {
      std::lock_guard lock(mutex);
      for (auto& w : streams)
        if (auto s = w.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->damaged();
  }
}

void X11CaptureSource::State::stopEvents() {
  if (!events.joinable()) return;
  // Before the wake-up event, or the thread could look at the flag too early and go back to
  // waiting.
  quitting = true;
  xcb_client_message_event_t wake{};
  wake.response_type = XCB_CLIENT_MESSAGE;
  wake.format = 32;
  wake.window = wakeWindow;
  wake.type = XCB_ATOM_NONE;
  // With an empty event mask the server delivers to the client that created the window, which is
  // this connection, so no event selection is needed.
  xcb_send_event(conn, 0, wakeWindow, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&wake));
  xcb_flush(conn);
  if (events.get_id() == std::this_thread::get_id()) {
    events.detach();
  } else {
    events.join();
  }
}

// ---- X11CaptureSource ----

X11CaptureSource::X11CaptureSource(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Ends the thread here, as streams may keep State alive longer. From then on damage no longer
// reaches them.
X11CaptureSource::~X11CaptureSource() { state_->stopEvents(); }

std::shared_ptr<X11CaptureSource> X11CaptureSource::open(Sequence& capture, const Options& options,
                                                         std::string* error) {
  auto state = std::make_shared<State>(capture, options);
  std::string why;
  if (!state->connect(&why)) {
    if (error) *error = why;
    return nullptr;
  }
  return std::make_shared<X11CaptureSource>(std::move(state));
}

void X11CaptureSource::getShareableContent(ContentDone done) {
  state_->capture.post([state = state_, done = std::move(done)] {
    // On a dead connection the requests would yield no windows and old geometry, which would look
    // like a valid answer.
    if (xcb_connection_has_error(state->conn)) {
      done(std::nullopt, {-1, "the X display closed the connection"});
      return;
    }
    done(state->content(), {});
  });
}

std::uint32_t X11CaptureSource::mainDisplayId() const {
  std::lock_guard lock(state_->mutex);
  return state_->mainId;
}

Rect X11CaptureSource::mainDisplayBounds() const {
  std::lock_guard lock(state_->mutex);
  const PixelRect& m = state_->main;
  return {double(m.x), double(m.y), double(m.w), double(m.h)};
}

// Fixes the grabbed rectangle for the stream's life: the window's frame as the filter gives it, or
// the main display for other kinds. A window that moves later is not followed.
CaptureSource::Created X11CaptureSource::createStream(const CaptureFilter& filter,
                                                      const StreamConfig& config,
                                                      std::shared_ptr<CaptureStreamOutput> output) {
  if (config.width < 2 || config.height < 2 || !output) {
    return {nullptr, {-3, "bad stream configuration"}};
  }
  PixelRect m;
  int rootW, rootH;
  {
    std::lock_guard lock(state_->mutex);
    m = state_->main;
    rootW = state_->rootW;
    rootH = state_->rootH;
  }
  Rect global = filter.kind == CaptureFilter::Kind::Window
                    ? filter.window.frame
                    : Rect{double(m.x), double(m.y), double(m.w), double(m.h)};
  // GetImage refuses a rectangle that reaches outside the root, and that error would stop the
  // stream.
  PixelRect grab = clip(global, rootW, rootH);
  if (grab.w <= 0 || grab.h <= 0) return {nullptr, {-2, "nothing of the target is on screen"}};
  // What was really grabbed.
  Rect bounds{double(grab.x), double(grab.y), double(grab.w), double(grab.h)};
  return {std::make_shared<X11Stream>(state_, grab, bounds, config, std::move(output)), {}};
}

}  // namespace kestrova
