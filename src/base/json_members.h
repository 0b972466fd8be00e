#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::member {

// Typed readers for JSON that came from outside (a viewer, a phone, a file
// on disk). A member that is missing or of another type reads as none and
// the caller picks its default; nothing here throws.

std::optional<std::string> string(const boost::json::object& o, std::string_view key);
std::optional<bool> boolean(const boost::json::object& o, std::string_view key);

// Any JSON number, as a double; integers beyond 2^53 round.
std::optional<double> numberOf(const boost::json::value& v);
std::optional<double> number(const boost::json::object& o, std::string_view key);

// A whole number in the range of long long: an integer, or a number written
// with a fraction or an exponent whose value is whole and in range (2.0 and
// 2e3 read 2 and 2000; 2.5, 1e19 and 18446744073709551615 read none).
std::optional<long long> integerOf(const boost::json::value& v);
std::optional<long long> integer(const boost::json::object& o, std::string_view key);

}  // namespace kestrova::member
