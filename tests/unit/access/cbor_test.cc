/*
 * Checks `CBOR::decode` through tables of hex input and expected text. `decoded` turns the hex
 * into bytes with `fromHex`, decodes them, and prints the value with `diagnostic`, or the word
 * malformed for a failure, so one string comparison covers type, value and nesting. The first
 * table follows the RFC's examples, the second is mostly input that is cut short, invalid or
 * oversized, and the last test probes the nesting limit. The reason for a failure is not compared.
 */
#include "access/cbor.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrova {
namespace {

// Takes two digits at a time and knows no separators: "1864" gives the bytes 18 64. An odd last
// digit is dropped, and a pair that does not start with a number makes std::stoi throw.
Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string hexOf(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that a byte such as 0xFF shifts to index 15 and not to a negative one.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// RFC 8949 diagnostic notation of a decoded value, so the table reads like
// the RFC's.
std::string diagnostic(const CBOR::Value& v) {
  using K = CBOR::Value::Kind;
  switch (v.kind) {
    case K::Integer:
      return std::to_string(v.integer);
    case K::Bytes:
      return "h'" + hexOf(v.string) + "'";
    case K::Text:
      // Nothing is escaped: the quote and backslash of input 62225c come out as they are between
      // the outer quotes, and that row expects it.
      return "\"" + v.string + "\"";
    case K::False:
      return "false";
    case K::True:
      return "true";
    case K::Null:
      return "null";
    case K::Array: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        out += (i ? ", " : "") + diagnostic(v.items[i]);
      }
      return out + "]";
    }
    case K::Map: {
      std::string out = "{";
      bool first = true;
      // Members print in the order `entries` gives them, and a key that is not an integer is taken
      // as text.
      for (const auto& [key, member] : v.entries) {
        out += first ? "" : ", ";
        first = false;
        out +=
            key.kind == CBOR::Key::Kind::Int ? std::to_string(key.integer) : "\"" + key.text + "\"";
        out += ": " + diagnostic(member);
      }
      return out + "}";
    }
  }
  // Reached only by a kind that the switch does not name.
  return "?";
}

std::string decoded(std::string_view hex) {
  auto result = CBOR::decode(fromHex(hex));
  // A decoded text prints with quotes around it, so it can't be mistaken for this word.
  if (std::holds_alternative<CBOR::Failure>(result)) return "malformed";
  return diagnostic(std::get<CBOR::Value>(result));
}

// The first byte's top three bits give the type, the low five a small value or the width of what
// follows. So 1903e8 is 0x03e8 = 1000, 3863 is -1 - 99 = -100, and 9819 opens an array of 0x19 =
// 25 items. For 3bffffffffffffffff the clamp gives -1 - (2^63 - 1) = -2^63, the smallest int64.
TEST(CBOR, Rfc8949AppendixAUnderThisDecodersRules) {
  // Hex from the RFC's table; what this decoder makes of it. Big numbers are
  // clamped to 2^63 - 1 before the sign; tags, floats, undefined, simple
  // values and indefinite lengths are not understood.
  const std::pair<const char*, const char*> cases[] = {
      {"00", "0"},
      {"01", "1"},
      {"0a", "10"},
      {"17", "23"},
      {"1818", "24"},
      {"1819", "25"},
      {"1864", "100"},
      {"1903e8", "1000"},
      {"1a000f4240", "1000000"},
      {"1b000000e8d4a51000", "1000000000000"},
      {"1bffffffffffffffff", "9223372036854775807"},
      {"c249010000000000000000", "malformed"},
      {"3bffffffffffffffff", "-9223372036854775808"},
      {"c349010000000000000000", "malformed"},
      {"20", "-1"},
      {"29", "-10"},
      {"3863", "-100"},
      {"3903e7", "-1000"},
      {"f90000", "malformed"},
      {"f98000", "malformed"},
      {"f93c00", "malformed"},
      {"fb3ff199999999999a", "malformed"},
      {"f93e00", "malformed"},
      {"f97bff", "malformed"},
      {"fa47c35000", "malformed"},
      {"fa7f7fffff", "malformed"},
      {"fb7e37e43c8800759c", "malformed"},
      {"f90001", "malformed"},
      {"f90400", "malformed"},
      {"f9c400", "malformed"},
      {"fbc010666666666666", "malformed"},
      {"f97c00", "malformed"},
      {"f97e00", "malformed"},
      {"f9fc00", "malformed"},
      {"fa7f800000", "malformed"},
      {"fa7fc00000", "malformed"},
      {"faff800000", "malformed"},
      {"fb7ff0000000000000", "malformed"},
      {"fb7ff8000000000000", "malformed"},
      {"fbfff0000000000000", "malformed"},
      {"f4", "false"},
      {"f5", "true"},
      {"f6", "null"},
      {"f7", "malformed"},
      {"f0", "malformed"},
      {"f8ff", "malformed"},
      {"c074323031332d30332d32315432303a30343a30305a", "malformed"},
      {"c11a514b67b0", "malformed"},
      {"c1fb41d452d9ec200000", "malformed"},
      {"d74401020304", "malformed"},
      {"d818456449455446", "malformed"},
      {"d82076687474703a2f2f7777772e6578616d706c652e636f6d", "malformed"},
      {"40", "h''"},
      {"4401020304", "h'01020304'"},
      {"60", "\"\""},
      {"6161", "\"a\""},
      {"6449455446", "\"IETF\""},
      {"62225c", "\"\"\\\""},
      {"62c3bc", "\"\u00fc\""},
      {"63e6b0b4", "\"\u6c34\""},
      {"64f0908591", "\"\U00010151\""},
      {"80", "[]"},
      {"83010203", "[1, 2, 3]"},
      {"8301820203820405", "[1, [2, 3], [4, 5]]"},
      {"98190102030405060708090a0b0c0d0e0f101112131415161718181819",
       "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, "
       "25]"},
      {"a0", "{}"},
      {"a201020304", "{1: 2, 3: 4}"},
      {"a26161016162820203", "{\"a\": 1, \"b\": [2, 3]}"},
      {"826161a161626163", "[\"a\", {\"b\": \"c\"}]"},
      {"a56161614161626142616361436164614461656145",
       "{\"a\": \"A\", \"b\": \"B\", \"c\": \"C\", \"d\": \"D\", \"e\": \"E\"}"},
      {"5f42010243030405ff", "malformed"},
      {"7f657374726561646d696e67ff", "malformed"},
      {"9fff", "malformed"},
      {"9f018202039f0405ffff", "malformed"},
      {"9f01820203820405ff", "malformed"},
      {"83018202039f0405ff", "malformed"},
      {"83019f0203ff820405", "malformed"},
      {"9f0102030405060708090a0b0c0d0e0f101112131415161718181819ff", "malformed"},
      {"bf61610161629f0203ffff", "malformed"},
      {"826161bf61626163ff", "malformed"},
      {"bf6346756ef563416d7421ff", "malformed"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the hex tells which row failed.
  for (const auto& [hex, expected] : cases) EXPECT_EQ(decoded(hex), expected) << hex;
}

TEST(CBOR, EdgesOfTheDecoder) {
  // 3901f3 is -1 - 499 = -500. In 5bffffffffffffffff00 the length claims 2^64 - 1 bytes where one
  // is present, so a bounds check that adds the length to a position could wrap around.
  // 9bffffffffffffffff makes the same claim for a count of items, with none present.
  const std::pair<const char*, const char*> cases[] = {
      {"1864", "100"},
      {"3901f3", "-500"},
      {"f5", "true"},
      {"5f", "malformed"},        // indefinite byte string
      {"c2", "malformed"},        // a tag
      {"a14100", "malformed"},    // byte-string key
      {"a1f500", "malformed"},    // boolean key
      {"a2010201 03", "{1: 3}"},  // a repeated key keeps the last value
      {"", "malformed"},          // nothing at all
      {"18", "malformed"},        // argument cut short
      {"1a0001", "malformed"},
      {"1c", "malformed"},  // reserved additional information
      {"1f", "malformed"},
      {"4301", "malformed"},  // byte string longer than the input
      {"5bffffffffffffffff00", "malformed"},
      {"62c328", "malformed"},              // invalid UTF-8
      {"63eda080", "malformed"},            // a surrogate
      {"83010203ffff", "[1, 2, 3]"},        // bytes after the value are ignored
      {"9bffffffffffffffff", "malformed"},  // a huge count runs out of input
      {"a1", "malformed"},                  // map without its pair
      {"a101", "malformed"},                // key without its value
  };
  for (const auto& [hex, expected] : cases) {
    std::string compact;
    for (const char* c = hex; *c; ++c) {
      // `fromHex` would read " 0" as a pair, so the space that sets off the second value in
      // a2010201 03 is taken out first.
      if (*c != ' ') compact += *c;
    }
    EXPECT_EQ(decoded(compact), expected) << hex;
  }
}

TEST(CBOR, NestingIsBoundedAtSixteenContainers) {
  std::string sixteen;
  // Fifteen one-item arrays around the empty one make sixteen containers, the deepest nesting
  // accepted.
  for (int i = 0; i < 15; ++i) sixteen += "81";
  EXPECT_EQ(decoded(sixteen + "80"), "[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]");
  std::string deeper;
  // One more array around the empty one gives seventeen.
  for (int i = 0; i < 16; ++i) deeper += "81";
  EXPECT_EQ(decoded(deeper + "80"), "malformed");
  std::string maps;
  // Each a101 opens a one-pair map whose key 1 has the next map as its value. With the empty map
  // that is 16 + 1 = 17, so maps are limited like arrays.
  for (int i = 0; i < 16; ++i) maps += "a101";
  EXPECT_EQ(decoded(maps + "a0"), "malformed");
  // Far deeper than any stack would take, still just malformed.
  std::string hostile(2 * 1000000, '8');
  // Odd positions become 1, giving 81 a million times over: arrays that are opened and never
  // completed. The decoder has to come back with a failure here without recursing through them
  // all.
  for (std::size_t i = 1; i < hostile.size(); i += 2) hostile[i] = '1';
  EXPECT_EQ(decoded(hostile), "malformed");
}

}  // namespace
}  // namespace kestrova
