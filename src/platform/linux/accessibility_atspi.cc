#include "platform/linux/accessibility_atspi.h"

#include <atspi/atspi.h>

#include <string_view>

#include "base/utf8.h"

namespace kestrova {
namespace {

constexpr std::size_t kMaxCodePoints = 1000;

// Another program's text: valid UTF-8, cut at a code point boundary.
std::string cleanText(const char* raw) {
  if (raw == nullptr) return {};
  std::string text = toValidUtf8(raw);
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < kMaxCodePoints; ++count) {
    at += utf8At(text, at).size;
  }
  text.resize(at);
  return text;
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

std::string placeholderOf(AtspiAccessible* element) {
  GError* error = nullptr;
  GHashTable* attributes = atspi_accessible_get_attributes(element, &error);
  if (failed(error) || attributes == nullptr) return {};
  std::string text =
      cleanText(static_cast<const char*>(g_hash_table_lookup(attributes, "placeholder-text")));
  g_hash_table_unref(attributes);
  return text;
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

}  // namespace

AccessibilityAtspi::AccessibilityAtspi() {
  atspi_init();
  listener_ = atspi_event_listener_new(&AccessibilityAtspi::onFocusEvent, this, nullptr);
  GError* error = nullptr;
  atspi_event_listener_register(listener_, "object:state-changed:focused", &error);
  failed(error);
}

AccessibilityAtspi::~AccessibilityAtspi() {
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
    static_cast<AccessibilityAtspi*>(self)->track(event->source);
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

void AccessibilityAtspi::track(AtspiAccessible* element) {
  if (element != nullptr) g_object_ref(element);
  if (tracked_ != nullptr) g_object_unref(tracked_);
  tracked_ = element;
}

void AccessibilityAtspi::setTimeout(std::chrono::milliseconds timeout) {
  const int ms = static_cast<int>(timeout.count());
  atspi_set_timeout(ms, ms);
}

std::optional<FocusedElement> AccessibilityAtspi::focused(int frontPid) {
  if (tracked_ == nullptr) findFocusOnce(frontPid);
  if (tracked_ == nullptr || !hasState(tracked_, ATSPI_STATE_FOCUSED)) return std::nullopt;
  std::optional<int> pid = processOf(tracked_);
  if (!pid || *pid != frontPid) return std::nullopt;

  FocusedElement element;
  element.pid = *pid;
  GError* error = nullptr;
  AtspiRole role = atspi_accessible_get_role(tracked_, &error);
  element.textEntry = !failed(error) && takesText(role);
  element.placeholder = placeholderOf(tracked_);
  error = nullptr;
  gchar* description = atspi_accessible_get_description(tracked_, &error);
  element.description = takeText(description, error);
  error = nullptr;
  gchar* name = atspi_accessible_get_name(tracked_, &error);
  element.name = takeText(name, error);
  element.extents = extentsOf(tracked_);
  return element;
}

void AccessibilityAtspi::findFocusOnce(int) {
  if (looked_) return;
  looked_ = true;
}

}  // namespace kestrova
