/*
 * Checks the scanner that finds the end of an HTTP head in a growing buffer and works out how many
 * body bytes must follow. The scan answers ready, need more or reject, and reports where the next
 * search should start so that a caller can pass it back after the next read. Size limits, odd
 * length values and text encoding are covered along the way.
 */
#include "server/http_head.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrova {
namespace {

using Status = HeadScan::Status;

// Each entry in lengthLines must bring its own CRLF; the one added here is the blank line that
// ends the head.
std::string request(const std::string& lengthLines, const std::string& body = "") {
  return "POST /pair HTTP/1.1\r\nHost: x\r\n" + lengthLines + "\r\n" + body;
}

TEST(HttpHead, ContentLengthCases) {
  struct Case {
    std::string lines;
    std::size_t bodyAvailable;
    Status status;
    std::size_t bodySize;
  };
  // An unreadable or overflowing length counts as no body, while a negative one or one above 65536
  // is rejected without waiting for the body. With 4 of 5 bytes present the size is already
  // reported, but the status stays NeedMore.
  const Case cases[] = {
      {"", 0, Status::Ready, 0},
      {"Content-Length: 5\r\n", 5, Status::Ready, 5},
      {"Content-Length: 5\r\n", 4, Status::NeedMore, 5},
      {"content-LENGTH:\t 7 \t\r\n", 7, Status::Ready, 7},
      {"Content-Length: +3\r\n", 3, Status::Ready, 3},
      {"Content-Length: 65536\r\n", 65536, Status::Ready, 65536},
      {"Content-Length: 65537\r\n", 0, Status::Reject, 0},
      {"Content-Length: abc\r\n", 0, Status::Ready, 0},
      {"Content-Length: 12abc\r\n", 0, Status::Ready, 0},
      {"Content-Length: 99999999999999999999999\r\n", 0, Status::Ready, 0},
      {"Content-Length: -1\r\n", 0, Status::Reject, 0},
      {"Content-Length: 2\r\nContent-Length: 4\r\n", 4, Status::Ready, 4},  // last wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    std::string text = request(c.lines, std::string(c.bodyAvailable, 'b'));
    HeadScan scan = scanHttpHead(text);
    EXPECT_EQ(scan.status, c.status);
    if (c.status != Status::Reject) {
      EXPECT_EQ(scan.bodySize, c.bodySize);
    }
    if (c.status == Status::Ready) {
      // The header size includes the blank line, so it is also the offset of the first body byte.
      EXPECT_EQ(scan.headerSize, text.size() - c.bodyAvailable);
    }
  }
}

TEST(HttpHead, HeaderLimitsAndEncoding) {
  std::string longLine = "X-Pad: " + std::string(kMaxHeaderBytes, 'a');
  // Already over the limit with no end in sight, so waiting for more could not help. Exactly
  // kMaxHeaderBytes without an end, two lines below, may still continue.
  EXPECT_EQ(scanHttpHead("GET / HTTP/1.1\r\n" + longLine).status, Status::Reject);
  EXPECT_EQ(scanHttpHead("GET / HTTP/1.1\r\n" + longLine + "\r\n\r\n").status, Status::Reject);
  EXPECT_EQ(scanHttpHead(std::string(kMaxHeaderBytes, 'a')).status, Status::NeedMore);
  // 0xff can never occur in UTF-8, whereas 0xc3 0xa9 is a valid two-byte character.
  EXPECT_EQ(scanHttpHead("GET /\xff HTTP/1.1\r\n\r\n").status, Status::Reject);
  EXPECT_EQ(scanHttpHead("GET /\xc3\xa9 HTTP/1.1\r\n\r\n").status, Status::Ready);
}

TEST(HttpHead, ResumedSearchFindsABlankLineSplitAcrossReadsWithoutGoingBack) {
  const std::string text = "GET /x HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nok";
  // The head is 47 bytes long and the text 49, so the scan needs more at 47 and 48 and is ready at
  // 49.
  const std::size_t headSize = text.find("\r\n\r\n") + 4;
  std::size_t from = 0;
  for (std::size_t n = 1; n <= text.size(); ++n) {
    SCOPED_TRACE(n);
    HeadScan scan = scanHttpHead(std::string_view(text).substr(0, n), from);
    if (n < headSize) {
      ASSERT_EQ(scan.status, Status::NeedMore);
      // Only the last three bytes can start a blank line that ends later.
      EXPECT_EQ(scan.searchFrom, n < 4 ? 0 : n - 3);
    } else {
      ASSERT_EQ(scan.headerSize, headSize);
      EXPECT_EQ(scan.status, n == text.size() ? Status::Ready : Status::NeedMore);
    }
    // Carried into the next call as a reader would do it. Once the head is complete, the returned
    // offset must still lead to the same blank line while the body arrives.
    from = scan.searchFrom;
  }
}

}  // namespace
}  // namespace kestrova
