/*
 * Escapes notification text character by character into a new string, so the ampersands it writes
 * are never escaped again.
 */
#include "app/desktop_notifier.h"

namespace kestrova {

std::string escapeNotificationMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kestrova
