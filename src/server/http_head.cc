/*
 * Decides whether the start of a receive buffer holds a whole HTTP request, needs more bytes or
 * must be refused. The scan looks for the blank line first, then checks the head's size and
 * encoding, and only then reads the body length through parseContentLength. Nothing is remembered
 * between calls, so the caller passes searchFrom back with the longer buffer.
 */
#include "server/http_head.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "base/text.h"
#include "base/utf8.h"

namespace kestrova {
namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kLengthName = "content-length:";

}  // namespace

bool parseContentLength(std::string_view value, long long& out) {
  value = trimSpacesAndTabs(value);
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  if (value.empty()) return false;
  long long n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    int digit = c - '0';
    // Tested before the multiplication, so a number too large for long long fails to parse instead
    // of overflowing.
    if (n > (std::numeric_limits<long long>::max() - digit) / 10) return false;
    n = n * 10 + digit;
  }
  out = negative ? -n : n;
  return true;
}

HeadScan scanHttpHead(std::string_view buffer, std::size_t searchFrom) {
  HeadScan scan;
  std::size_t end = buffer.find(kBlankLine, std::min(searchFrom, buffer.size()));
  if (end == std::string_view::npos) {
    // Without its blank line the header may only grow so far.
    if (buffer.size() > kMaxHeaderBytes + kBlankLine.size() - 1) {
      scan.status = HeadScan::Status::Reject;
    }
    // The blank line may straddle what came so far and what comes next.
    scan.searchFrom = buffer.size() < kBlankLine.size() ? 0 : buffer.size() - kBlankLine.size() + 1;
    return scan;
  }
  std::size_t headerSize = end + kBlankLine.size();
  std::string_view header = buffer.substr(0, headerSize);
  if (headerSize > kMaxHeaderBytes || !isValidUtf8(header)) {
    scan.status = HeadScan::Status::Reject;
    return scan;
  }

  long long length = 0;
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t next = header.find("\r\n", pos);
    if (next == std::string_view::npos) next = header.size();
    std::string_view line = header.substr(pos, next - pos);
    if (startsWithLower(line, kLengthName)) {
      long long parsed = 0;
      length = parseContentLength(line.substr(kLengthName.size()), parsed) ? parsed : 0;
    }
    pos = next + 2;
  }
  if (length < 0 || length > kMaxBodyBytes) {
    scan.status = HeadScan::Status::Reject;
    return scan;
  }
  scan.headerSize = headerSize;
  scan.bodySize = static_cast<std::size_t>(length);
  // Points at the blank line itself, so a scan repeated while the body is still arriving finds it
  // again at once.
  scan.searchFrom = end;
  // The head lies inside the buffer, so the subtraction cannot wrap. With 120 bytes and a 100-byte
  // head, a body of 20 is Ready and one of 21 needs more.
  scan.status = buffer.size() - headerSize >= scan.bodySize ? HeadScan::Status::Ready
                                                            : HeadScan::Status::NeedMore;
  return scan;
}

}  // namespace kestrova
