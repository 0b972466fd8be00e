/*
 * Checks how typed members are read from a parsed JSON object. Each reader returns an empty
 * optional when the member is missing or has another type, so callers can tell that from a real
 * zero, false or empty text. Numbers are read in two ways, as a whole number or as a double, and
 * one JSON value may suit both or the double alone.
 */
#include "base/json_members.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace kestrova {
namespace {

// One rule for every reader of outside JSON: a whole number is a whole
// number however it is written, as long as it fits.
TEST(JsonMembers, IntegersAreWholeNumbersInRange) {
  // The upper limit is 2^63 - 1: 9223372036854775807 fits, while one more is left to number(). The
  // lower limit -2^63 fits even when written with ".0".
  struct Case {
    const char* json;
    std::optional<long long> integer;
    std::optional<double> number;
  } cases[] = {
      {"2", 2, 2.0},
      {"-7", -7, -7.0},
      {"2.0", 2, 2.0},
      {"2e3", 2000, 2000.0},
      {"-0.0", 0, -0.0},
      {"2.5", std::nullopt, 2.5},
      {"0.5", std::nullopt, 0.5},
      {"9223372036854775807", 9223372036854775807LL, 9223372036854775807.0},
      {"-9223372036854775808", -9223372036854775807LL - 1, -9223372036854775808.0},
      {"-9223372036854775808.0", -9223372036854775807LL - 1, -9223372036854775808.0},
      {"9223372036854775808", std::nullopt, 9223372036854775808.0},
      {"18446744073709551615", std::nullopt, 18446744073709551615.0},
      {"9223372036854775808.0", std::nullopt, 9223372036854775808.0},
      {"1e19", std::nullopt, 1e19},
      {"-1e19", std::nullopt, -1e19},
      {"4e20", std::nullopt, 4e20},
      {"\"3\"", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each literal is parsed as part of an object, so the test covers the different ways the
    // parser stores numbers.
    const auto o = boost::json::parse(std::string(R"({"v":)") + c.json + "}").as_object();
    EXPECT_EQ(member::integer(o, "v"), c.integer) << c.json;
    EXPECT_EQ(member::number(o, "v"), c.number) << c.json;
    EXPECT_EQ(member::integer(o, "w"), std::nullopt) << c.json;
    EXPECT_EQ(member::number(o, "w"), std::nullopt) << c.json;
  }
}

// Nothing is converted: 1 is not true, and null is not false.
TEST(JsonMembers, TextAndFlagsReadOnlyTheirOwnType) {
  const auto o =
      boost::json::parse(R"({"s":"x","e":"","b":true,"f":false,"n":1,"z":null})").as_object();
  EXPECT_EQ(member::string(o, "s"), "x");
  EXPECT_EQ(member::string(o, "e"), "");
  EXPECT_EQ(member::string(o, "b"), std::nullopt);
  EXPECT_EQ(member::string(o, "n"), std::nullopt);
  EXPECT_EQ(member::string(o, "missing"), std::nullopt);
  EXPECT_EQ(member::boolean(o, "b"), true);
  EXPECT_EQ(member::boolean(o, "f"), false);
  EXPECT_EQ(member::boolean(o, "n"), std::nullopt);
  EXPECT_EQ(member::boolean(o, "z"), std::nullopt);
  EXPECT_EQ(member::boolean(o, "s"), std::nullopt);
}

}  // namespace
}  // namespace kestrova
