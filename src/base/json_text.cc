/*
 * Turns strings and doubles into JSON text.
 */
#include "base/json_text.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>

namespace kestrova {

std::string quote(std::string_view text) {
  return boost::json::serialize(boost::json::value(boost::json::string(text)));
}

std::string jsonNumber(double value) {
  if (!std::isfinite(value)) return "0.0";
  char buf[64];
  // to_chars ignores the locale, so the decimal separator is a point everywhere.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "0.0";
  std::string out(buf, end);
  // 1920 becomes 1920.0, while 0.5 and 1e+30 already show they are not plain integers.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

}  // namespace kestrova
