#include "platform/linux/accessibility_atspi.h"

#include <atspi/atspi.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "base/utf8.h"

namespace kestrova {
namespace {

constexpr std::size_t kMaxCodePoints = 1000;

// Another program's text: valid UTF-8, cut at a code point boundary.
std::string cleanText(const char* raw) {
  return raw == nullptr ? std::string() : validPrefix(raw, kMaxCodePoints);
}

// A failed read counts as absent; its error is freed here.
bool failed(GError* error) {
  if (error == nullptr) return false;
  g_error_free(error);
  return true;
}

std::string takeText(gchar* raw, GError* error) {
  std::string text = failed(error) ? std::string() : cleanText(raw);
  g_free(raw);
  return text;
}

bool takesText(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_COMBO_BOX:
    case ATSPI_ROLE_TERMINAL:
      return true;
    default:
      return false;
  }
}

bool hasState(AtspiAccessible* element, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(element);
  if (states == nullptr) return false;
  bool has = atspi_state_set_contains(states, state);
  g_object_unref(states);
  return has;
}

std::optional<int> processOf(AtspiAccessible* element) {
  GError* error = nullptr;
  guint pid = atspi_accessible_get_process_id(element, &error);
  if (failed(error) || pid == 0) return std::nullopt;
  return static_cast<int>(pid);
}

// GTK names the attribute "placeholder-text", Chromium "placeholder".
std::string placeholderOf(AtspiAccessible* element) {
  GError* error = nullptr;
  GHashTable* attributes = atspi_accessible_get_attributes(element, &error);
  if (failed(error) || attributes == nullptr) return {};
  const void* text = g_hash_table_lookup(attributes, "placeholder-text");
  if (text == nullptr) text = g_hash_table_lookup(attributes, "placeholder");
  std::string placeholder = cleanText(static_cast<const char*>(text));
  g_hash_table_unref(attributes);
  return placeholder;
}

std::optional<Rect> extentsOf(AtspiAccessible* element) {
  AtspiComponent* component = atspi_accessible_get_component_iface(element);
  if (component == nullptr) return std::nullopt;
  GError* error = nullptr;
  AtspiRect* box = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
  g_object_unref(component);
  std::optional<Rect> extents;
  if (!failed(error) && box != nullptr && box->width >= 0 && box->height >= 0) {
    extents = Rect{double(box->x), double(box->y), double(box->width), double(box->height)};
  }
  g_free(box);
  return extents;
}

// A walk for the focus reads this many elements at most, and comes again
// for the same process after this long.
constexpr int kMaxWalk = 500;
constexpr std::chrono::seconds kWalkAgain{1};

// The child at `index`, or null; one reference to drop.
AtspiAccessible* childAt(AtspiAccessible* parent, int index) {
  GError* error = nullptr;
  AtspiAccessible* child = atspi_accessible_get_child_at_index(parent, index, &error);
  if (failed(error)) return nullptr;
  return child;
}

int childCount(AtspiAccessible* parent) {
  GError* error = nullptr;
  int count = atspi_accessible_get_child_count(parent, &error);
  return failed(error) ? 0 : count;
}

// The focused element under `element` (itself included), looking only at
// shown elements and not into those that manage many children (lists,
// tables); null when none is found within `budget` reads or a read fails.
AtspiAccessible* focusedUnder(AtspiAccessible* element, int& budget) {
  if (--budget < 0) return nullptr;
  AtspiStateSet* states = atspi_accessible_get_state_set(element);
  if (states == nullptr) return nullptr;
  const bool focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
  const bool walk = atspi_state_set_contains(states, ATSPI_STATE_SHOWING) &&
                    !atspi_state_set_contains(states, ATSPI_STATE_MANAGES_DESCENDANTS) &&
                    !atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT);
  g_object_unref(states);
  if (focused) return static_cast<AtspiAccessible*>(g_object_ref(element));
  if (!walk) return nullptr;
  const int count = childCount(element);
  for (int i = 0; i < count && budget > 0; ++i) {
    AtspiAccessible* child = childAt(element, i);
    if (child == nullptr) return nullptr;
    AtspiAccessible* found = focusedUnder(child, budget);
    g_object_unref(child);
    if (found != nullptr) return found;
  }
  return nullptr;
}

// The focused element in the active window of the program `pid`, or null;
// one reference to drop.
AtspiAccessible* focusedInActiveWindow(int pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return nullptr;
  AtspiAccessible* found = nullptr;
  const int apps = childCount(desktop);
  for (int a = 0; a < apps && found == nullptr; ++a) {
    AtspiAccessible* app = childAt(desktop, a);
    if (app == nullptr) continue;
    if (processOf(app) == pid) {
      const int windows = childCount(app);
      for (int w = 0; w < windows && found == nullptr; ++w) {
        AtspiAccessible* window = childAt(app, w);
        if (window == nullptr) break;
        if (hasState(window, ATSPI_STATE_ACTIVE)) {
          int budget = kMaxWalk;
          found = focusedUnder(window, budget);
        }
        g_object_unref(window);
      }
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

// `element` when it has the focus and belongs to `frontPid`.
std::optional<FocusedElement> describe(AtspiAccessible* element, int frontPid) {
  // The bus answers whose element it is; only then is the element itself
  // asked, so an element of this program (its own windows) is never asked.
  std::optional<int> pid = processOf(element);
  if (!pid || *pid != frontPid) return std::nullopt;
  // Asked from the program itself: a toolkit may change a state without
  // saying so, and libatspi's copy would keep the old one.
  atspi_accessible_clear_cache(element);
  if (!hasState(element, ATSPI_STATE_FOCUSED)) return std::nullopt;

  FocusedElement focused;
  focused.pid = *pid;
  GError* error = nullptr;
  AtspiRole role = atspi_accessible_get_role(element, &error);
  focused.textEntry = !failed(error) && takesText(role);
  focused.placeholder = placeholderOf(element);
  error = nullptr;
  gchar* description = atspi_accessible_get_description(element, &error);
  focused.description = takeText(description, error);
  error = nullptr;
  gchar* name = atspi_accessible_get_name(element, &error);
  focused.name = takeText(name, error);
  focused.extents = extentsOf(element);
  return focused;
}

}  // namespace

AccessibilityAtspi::AccessibilityAtspi(const Clock& clock) : clock_(clock) {
  // Without an accessibility bus libatspi aborts the program on the first
  // call that needs it, and a second atspi_init cannot tell: ask once.
  static const bool connected = atspi_init() != 2;
  if (!connected) return;
  setTimeout(std::chrono::seconds(1));
  listener_ = atspi_event_listener_new(&AccessibilityAtspi::onFocusEvent, this, nullptr);
  GError* error = nullptr;
  atspi_event_listener_register(listener_, "object:state-changed:focused", &error);
  failed(error);
}

AccessibilityAtspi::~AccessibilityAtspi() {
  if (listener_ == nullptr) return;
  GError* error = nullptr;
  atspi_event_listener_deregister(listener_, "object:state-changed:focused", &error);
  failed(error);
  g_object_unref(listener_);
  track(nullptr);
}

void AccessibilityAtspi::onFocusEvent(AtspiEvent* event, void* self) {
  // Only the element that gains the focus is kept; a loss is read from the
  // element's own state when asked.
  if (event->detail1 == 1 && event->source != nullptr) {
    auto* accessibility = static_cast<AccessibilityAtspi*>(self);
    accessibility->track(event->source);
    ++accessibility->focusEvents_;
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

void AccessibilityAtspi::track(AtspiAccessible* element) {
  if (element != nullptr) g_object_ref(element);
  if (tracked_ != nullptr) g_object_unref(tracked_);
  tracked_ = element;
}

void AccessibilityAtspi::setTimeout(std::chrono::milliseconds timeout) {
  // No longer wait for programs that started lately: libatspi gives them
  // 15 s by default.
  atspi_set_timeout(static_cast<int>(timeout.count()), 0);
}

std::optional<FocusedElement> AccessibilityAtspi::focused(int frontPid) {
  // This program's own windows answer on this thread, which would be
  // waiting for them: each call would stall it for the whole timeout.
  if (listener_ == nullptr || frontPid == getpid()) return std::nullopt;
  std::optional<FocusedElement> read = readTracked(frontPid);
  if (read || !lookForFocus(frontPid)) return read;
  return readTracked(frontPid);
}

std::optional<FocusedElement> AccessibilityAtspi::readTracked(int frontPid) {
  if (tracked_ == nullptr) return std::nullopt;
  // libatspi hands over the events that came during each call right after
  // it, so the tracked element may change while this one is read.
  AtspiAccessible* element = static_cast<AtspiAccessible*>(g_object_ref(tracked_));
  std::optional<FocusedElement> read = describe(element, frontPid);
  g_object_unref(element);
  return read;
}

bool AccessibilityAtspi::lookForFocus(int frontPid) {
  const MonoTime now = clock_.monoNow();
  if (frontPid == lookedIn_ && now - lookedAt_ < kWalkAgain) return false;
  lookedIn_ = frontPid;
  lookedAt_ = now;
  const int eventsBefore = focusEvents_;
  AtspiAccessible* found = focusedInActiveWindow(frontPid);
  // An event that came during the walk is newer.
  if (focusEvents_ != eventsBefore) {
    if (found != nullptr) g_object_unref(found);
    return true;
  }
  if (found == nullptr) return false;
  track(found);
  g_object_unref(found);
  return true;
}

}  // namespace kestrova
