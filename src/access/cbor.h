#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"

namespace kestrova {

// The small CBOR (RFC 8949) decoder that passkey registration needs: the
// attestation object and the credential's COSE key. Only definite lengths,
// integers, byte and text strings, arrays, maps, false, true and null are
// understood; tags, floats, other simple values and indefinite lengths are
// `Malformed`. Outside input: every failure is a value, and nesting deeper
// than `maxDepth` containers is `Malformed` so hostile input cannot exhaust
// the stack. Pure functions, safe from any thread.
class CBOR {
 public:
  enum class Failure { Malformed };

  // A map key: an integer or a text string. Compared by kind, then value.
  struct Key {
    enum class Kind { Int, Text };
    Kind kind = Kind::Int;
    std::int64_t integer = 0;
    std::string text;

    static Key ofInt(std::int64_t v) { return {Kind::Int, v, {}}; }
    static Key ofText(std::string v) { return {Kind::Text, 0, std::move(v)}; }
    auto operator<=>(const Key&) const = default;
  };

  struct Value {
    enum class Kind { Integer, Bytes, Text, Array, Map, False, True, Null };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;      // Integer
    std::string string;            // Bytes and Text
    std::vector<Value> items;      // Array
    std::map<Key, Value> entries;  // Map; a repeated key keeps the last value

    bool operator==(const Value&) const = default;
    // The member under `key` of a map; null when absent or not a map.
    const Value* find(const Key& key) const;
  };

  // Containers (arrays and maps) may nest this deep.
  static constexpr int maxDepth = 16;

  // The first complete value of `bytes`; anything after it is ignored.
  static std::variant<Value, Failure> decode(std::string_view bytes);
};

}  // namespace kestrova
