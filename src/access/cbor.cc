/*
 * Turns a byte string into a tree of CBOR values by recursive descent. A Reader walks the input
 * once with a position that only moves forward: `item` takes the initial byte, has `readArgument`
 * fetch the number that goes with it, then builds a scalar, a string or a container, calling
 * itself for each member. A failure at any depth returns nullopt through all the callers, so
 * `decode` yields a whole value or `Malformed`, never a partial tree.
 */
#include "access/cbor.h"

#include <limits>
#include <optional>

#include "base/utf8.h"

namespace kestrova {
namespace {

constexpr std::uint64_t largest = std::uint64_t(std::numeric_limits<std::int64_t>::max());

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // One value at the position; `depth` counts the containers around it.
  std::optional<CBOR::Value> item(int depth) {
    if (pos_ >= bytes_.size()) return std::nullopt;
    std::uint8_t initial = std::uint8_t(bytes_[pos_++]);
    // The top three bits pick the type and the low five hold a small argument or its size: 0x63
    // gives major 3 and info 3, a text string of three bytes.
    int major = initial >> 5;
    int info = initial & 0x1F;
    auto argument = readArgument(info);
    if (!argument) return std::nullopt;
    std::uint64_t n = *argument;

    CBOR::Value value;
    switch (major) {
      case 0:
        value.kind = CBOR::Value::Kind::Integer;
        value.integer = std::int64_t(n);
        return value;
      case 1:
        value.kind = CBOR::Value::Kind::Integer;
        // Holds for the largest clamped argument too: -1 minus the int64 maximum is exactly the
        // int64 minimum, so this cannot overflow.
        value.integer = -1 - std::int64_t(n);
        return value;
      case 2:
      case 3: {
        // `pos_` never passes the end, so the subtraction cannot wrap, and a length clamped by
        // `readArgument` still fails here.
        if (n > bytes_.size() - pos_) return std::nullopt;
        value.string = std::string(bytes_.substr(pos_, n));
        pos_ += n;
        if (major == 3 && !isValidUtf8(value.string)) return std::nullopt;
        value.kind = major == 2 ? CBOR::Value::Kind::Bytes : CBOR::Value::Kind::Text;
        return value;
      }
      case 4: {
        // The outermost container has depth 0, so containers may sit at depths 0 to 15; a scalar
        // may still sit at depth 16.
        if (depth >= CBOR::maxDepth) return std::nullopt;
        value.kind = CBOR::Value::Kind::Array;
        // No reserve from the announced count: every item takes at least one
        // byte, so running out of input ends the loop.
        for (std::uint64_t i = 0; i < n; ++i) {
          auto element = item(depth + 1);
          if (!element) return std::nullopt;
          value.items.push_back(std::move(*element));
        }
        return value;
      }
      case 5: {
        if (depth >= CBOR::maxDepth) return std::nullopt;
        value.kind = CBOR::Value::Kind::Map;
        for (std::uint64_t i = 0; i < n; ++i) {
          auto key = item(depth + 1);
          if (!key) return std::nullopt;
          auto member = item(depth + 1);
          if (!member) return std::nullopt;
          CBOR::Key k;
          if (key->kind == CBOR::Value::Kind::Integer) {
            k = CBOR::Key::ofInt(key->integer);
          } else if (key->kind == CBOR::Value::Kind::Text) {
            k = CBOR::Key::ofText(std::move(key->string));
          } else {
            return std::nullopt;
          }
          value.entries.insert_or_assign(std::move(k), std::move(*member));
        }
        return value;
      }
      case 7:
        if (info == 20)
          value.kind = CBOR::Value::Kind::False;
        else if (info == 21)
          value.kind = CBOR::Value::Kind::True;
        else if (info == 22)
          value.kind = CBOR::Value::Kind::Null;
        else
          return std::nullopt;
        return value;
      default:  // 6: tags
        return std::nullopt;
    }
  }

 private:
  std::optional<std::uint64_t> readArgument(int info) {
    if (info < 24) return std::uint64_t(info);
    if (info > 27) return std::nullopt;  // reserved values and indefinite lengths
    // Info 24 to 27 means that 1, 2, 4 or 8 big-endian bytes follow: info 25 with 0x01 0x00 reads
    // 256.
    std::size_t size = std::size_t(1) << (info - 24);
    if (size > bytes_.size() - pos_) return std::nullopt;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < size; ++i) n = (n << 8) | std::uint8_t(bytes_[pos_ + i]);
    pos_ += size;
    return n > largest ? largest : n;
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

const CBOR::Value* CBOR::Value::find(const Key& key) const {
  if (kind != Kind::Map) return nullptr;
  auto found = entries.find(key);
  return found == entries.end() ? nullptr : &found->second;
}

std::variant<CBOR::Value, CBOR::Failure> CBOR::decode(std::string_view bytes) {
  Reader reader(bytes);
  auto value = reader.item(0);
  if (!value) return Failure::Malformed;
  return std::move(*value);
}

}  // namespace kestrova
