/*
 * Drives a Clipboard against a fake pasteboard and a sequence advanced by hand, and checks which
 * changes are announced as text, to whom, and which are offered as a file or an image. Changes
 * come from two sides: copy() on the fake stands for another program, while set(), writeOwn() and
 * writeImage() go through the Clipboard itself. Both raise the fake's change count, so polling has
 * to tell them apart. What leaves the Clipboard lands in sent, offered and images through the
 * callbacks set in make(). A test prepares the board, calls make() and then start(), and advances
 * the sequence so that polls come due.
 */
#include "transfer/clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// A clipboard whose content the test sets as another program would.
class FakePasteboard final : public Pasteboard {
 public:
  std::uint64_t changeCount() override { return count; }
  std::optional<std::string> text() override {
    // Lets a test tell a poll that looked at the change count alone from one that fetched the
    // text.
    ++reads;
    return content;
  }
  void writeText(const std::string& text) override {
    content = text;
    ++count;
  }
  std::vector<std::string> files() override { return copiedFiles; }
  std::optional<Bytes> image() override { return picture; }
  void writeImage(const Bytes& png) override {
    picture = png;
    // After this the board looks just like one where an image was copied alone, the state in which
    // a poll offers the image to viewers.
    content.reset();
    ++count;
  }
  // Leaves copiedFiles and picture alone: a test sets those first and then calls this, because a
  // change without a higher count goes unnoticed.
  void copy(std::optional<std::string> text) {
    content = std::move(text);
    ++count;
  }

  std::uint64_t count = 7;
  std::optional<std::string> content;
  std::vector<std::string> copiedFiles;
  std::optional<Bytes> picture;
  int reads = 0;
};

// One announcement. The client is compared by address, and ownersOnly tells which of the two
// callbacks was used.
struct Sent {
  std::string text;
  const WebClient* except;
  bool ownersOnly;
  bool operator==(const Sent&) const = default;
};

class ClipboardTest : public ::testing::Test {
 protected:
  void make() {
    Clipboard::Parts parts;
    parts.board = &board;
    parts.broadcast = [this](const std::string& t, const WebClient* except) {
      sent.push_back({t, except, false});
    };
    parts.broadcastOwners = [this](const std::string& t) { sent.push_back({t, nullptr, true}); };
    parts.offerFile = [this](const std::string& path) {
      offered.push_back(path);
      // False refuses the file and sends the Clipboard back to the text, as Files::offer() does
      // for a folder.
      return path != "/home/a/folder";
    };
    parts.offerImage = [this](Bytes png) { images.push_back(std::move(png)); };
    clipboard = std::make_unique<Clipboard>(main, std::move(parts));
  }

  test::FakeClock clock;
  test::ManualSequence main{clock};
  FakePasteboard board;
  std::vector<Sent> sent;
  std::vector<std::string> offered;
  std::vector<Bytes> images;
  // Declared last and so destroyed first, while the board, the sequence and the vectors its
  // callbacks fill still exist.
  std::unique_ptr<Clipboard> clipboard;
};

TEST_F(ClipboardTest, CopiesOnThisComputerReachEveryViewerOnce) {
  board.content = "before";
  make();
  clipboard->start();
  clipboard->start();  // again: one timer
  EXPECT_EQ(clipboard->currentJSON(), R"({"t":"clip","s":"before"})");
  main.advance(2s);
  EXPECT_TRUE(sent.empty()) << "what was there at start is not announced";
  EXPECT_EQ(board.reads, 1) << "nothing is read while the count stays";

  // The quotes and the line break have to come out escaped, or the message would not be valid
  // JSON.
  board.copy("say \"hi\"\n");
  main.advance(500ms);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Sent{R"({"t":"clip","s":"say \"hi\"\n"})", nullptr, false}));
  board.copy("say \"hi\"\n");  // the same text copied again
  board.copy(std::nullopt);     // an image, say: no text
  main.advance(500ms);
  board.copy("");
  main.advance(500ms);
  EXPECT_EQ(sent.size(), 1u);
  // Copies without text leave the last announced text in place here.
  EXPECT_EQ(clipboard->currentJSON(), R"({"t":"clip","s":"say \"hi\"\n"})");
}

TEST_F(ClipboardTest, TextFromAViewerGoesToTheOthers) {
  make();
  clipboard->start();
  EXPECT_EQ(clipboard->currentJSON(), std::nullopt);
  // Serves as an identity only and is never dereferenced here, so no real client is needed.
  const auto* phone = reinterpret_cast<const WebClient*>(0x1234);
  clipboard->set("", phone);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(board.count, 7u) << "empty text writes nothing";

  clipboard->set("from the phone", phone);
  EXPECT_EQ(board.content, "from the phone");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Sent{R"({"t":"clip","s":"from the phone"})", phone, false}));
  // set() raised the board's count by writing to it. Polls must take that count as known, or the
  // text would be announced a second time.
  main.advance(1s);
  EXPECT_EQ(sent.size(), 1u) << "its own write is not announced again";

  // The program's own copy of the owner link reaches owners only.
  clipboard->writeOwn("http://host/?k=secret", true);
  clipboard->writeOwn("plain", false);
  main.advance(1s);
  // One entry from set() and one from each writeOwn(). When the first poll runs the board already
  // holds "plain", so the link's announcement cannot come from polling.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], (Sent{R"({"t":"clip","s":"http://host/?k=secret"})", nullptr, true}));
  EXPECT_EQ(sent[2], (Sent{R"({"t":"clip","s":"plain"})", nullptr, false}));
}

TEST_F(ClipboardTest, TextIsCutToItsFirstCharactersAsPeopleCountThem) {
  // "é" written as e and a combining accent is one character of 3 bytes; a
  // flag is one of 8.
  const std::string accent = "e\xcc\x81";
  const std::string flag = "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7";
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // Holds kMaxChars characters in three times as many bytes and twice as many code points, so
  // counting either of those would cut it too early.
  std::string many;
  for (std::size_t i = 0; i < Clipboard::kMaxChars; ++i) many += accent;
  const std::vector<Case> cases = {
      {"short text as it is", "hello", "hello"},
      {"exactly the limit", std::string(Clipboard::kMaxChars, 'a'),
       std::string(Clipboard::kMaxChars, 'a')},
      {"one byte over", std::string(Clipboard::kMaxChars + 1, 'a'),
       std::string(Clipboard::kMaxChars, 'a')},
      {"combined characters are not split", many + accent + "tail", many},
      {"flags count once", flag + std::string(Clipboard::kMaxChars, 'b'),
       flag + std::string(Clipboard::kMaxChars - 1, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Clipboard::cut(c.text), c.expected);
  }
}

TEST_F(ClipboardTest, CopiedFilesAndImagesAreOfferedInsteadOfText) {
  make();
  clipboard->start();
  // A file manager puts the file and its path as text: the file is offered.
  board.copiedFiles = {"/home/a/notes.txt", "/home/a/other.txt"};
  board.copy("/home/a/notes.txt");
  main.advance(500ms);
  // The first path is accepted, so neither the second file nor the text follows it.
  EXPECT_EQ(offered, std::vector<std::string>{"/home/a/notes.txt"});
  EXPECT_TRUE(sent.empty());

  // A folder cannot be offered: its text is announced.
  board.copiedFiles = {"/home/a/folder"};
  board.copy("/home/a/folder");
  main.advance(500ms);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, R"({"t":"clip","s":"/home/a/folder"})");

  // An image alone is offered; with text beside it, the text wins.
  board.copiedFiles.clear();
  board.picture = "PNG";
  board.copy(std::nullopt);
  main.advance(500ms);
  EXPECT_EQ(images, std::vector<Bytes>{"PNG"});
  board.copy("caption");
  main.advance(500ms);
  EXPECT_EQ(images.size(), 1u);
  // The folder's path and the caption. The picture is still on the board at this point, and the
  // text beside it is what prevents a second offer.
  EXPECT_EQ(sent.size(), 2u);

  // An image a viewer pasted is not offered back.
  clipboard->writeImage("PASTED");
  main.advance(1s);
  EXPECT_EQ(images.size(), 1u);
  EXPECT_EQ(board.picture, "PASTED");
}

TEST_F(ClipboardTest, PollingEndsWithTheClipboard) {
  make();
  clipboard->start();
  clipboard.reset();
  // The sequence outlives the Clipboard, so a poll still queued on it would run in the next step
  // on a destroyed object.
  board.copy("later");
  main.advance(2s);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace kestrova
