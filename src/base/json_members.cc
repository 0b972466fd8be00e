/*
 * Reads values out of parsed JSON by type and returns nothing when the type does not fit. The
 * readers that take a key look the member up; for numbers they then leave the conversion to
 * numberOf or integerOf, which go by how the value is stored: signed, unsigned or floating point.
 */
#include "base/json_members.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace kestrova::member {

std::optional<std::string> string(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

std::optional<bool> boolean(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_bool()) return std::nullopt;
  return v->get_bool();
}

std::optional<double> numberOf(const boost::json::value& v) {
  if (v.is_double()) return v.get_double();
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  return std::nullopt;
}

std::optional<double> number(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? numberOf(*v) : std::nullopt;
}

std::optional<long long> integerOf(const boost::json::value& v) {
  if (v.is_int64()) return v.get_int64();
  // Unsigned storage alone does not mean too large: a value built in code can hold a small number
  // this way.
  if (v.is_uint64()) {
    if (v.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
      return std::nullopt;
    }
    return static_cast<long long>(v.get_uint64());
  }
  if (v.is_double()) {
    // -2^63 is a long long, 2^63 is not; both are exact doubles. NaN fails
    // every comparison.
    const double d = v.get_double();
    // The range test must come before the cast, which is undefined for a double that does not fit.
    // trunc then turns away fractions: 2.5 becomes 2, which differs.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d) {
      return std::nullopt;
    }
    return static_cast<long long>(d);
  }
  return std::nullopt;
}

std::optional<long long> integer(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? integerOf(*v) : std::nullopt;
}

}  // namespace kestrova::member
