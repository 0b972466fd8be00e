#pragma once

#include <cstddef>
#include <string_view>

namespace kestrova {

// The largest header block and body a connection accepts.
inline constexpr std::size_t kMaxHeaderBytes = 65536;
inline constexpr long long kMaxBodyBytes = 65536;

// Where the next HTTP request sits at the start of a receive buffer.
struct HeadScan {
  enum class Status {
    NeedMore,  // wait for more bytes
    Ready,     // header and body are both in the buffer
    Reject,    // close the connection without an answer
  };
  Status status = Status::NeedMore;
  std::size_t headerSize = 0;  // up to and including CR LF CR LF
  std::size_t bodySize = 0;
  // With NeedMore before the blank line was found: where the next scan of a
  // longer buffer may start its search, so a head that arrives byte by byte
  // is searched once, not again at every byte.
  std::size_t searchFrom = 0;
};

// Finds the blank line, checks the header is UTF-8 and reads Content-Length
// (the last one wins; one that does not parse counts as 0). Rejects a header
// block over kMaxHeaderBytes, a negative length and a length over
// kMaxBodyBytes. Never reads past `buffer`. `searchFrom` is the previous
// scan's `searchFrom` for the same request (0 for a new one).
HeadScan scanHttpHead(std::string_view buffer, std::size_t searchFrom = 0);

// Parses "Content-Length" values: trimmed of spaces and tabs, an optional
// sign, then decimal digits only. Returns false when it does not parse.
bool parseContentLength(std::string_view value, long long& out);

}  // namespace kestrova
