/*
 * Runs Files on a hand-driven queue with real temporary folders, and checks uploads from a viewer,
 * downloads to one, and the ids that name both. Messages go in through put(), chunk(), sum(),
 * cancel(), get() and ack(). They are handled when the queue is run, so a test chooses which of
 * them wait together. Answers and chunks are recorded by a RecordingPeer, and offers to all
 * viewers by the fixture's callback. Uploads collect in the partial folder and reach the downloads
 * folder when complete, so the tests look at both. Free space, write errors, random bytes and time
 * are under the test's control.
 */
#include "transfer/files.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A viewer connection that records what it is sent.
class RecordingPeer final : public FilePeer {
 public:
  explicit RecordingPeer(std::string device) : device_(std::move(device)) {}
  const std::string& device() const override { return device_; }
  // The address differs for every peer object, so two peers with one device token look like one
  // device on two connections.
  const void* connection() const override { return this; }
  bool connected() const override { return open; }
  void sendText(const std::string& text) override { texts.push_back(text); }
  void sendChunk(Bytes frame) override { chunks.push_back(std::move(frame)); }

  std::uint64_t chunkBytes() const {
    std::uint64_t total = 0;
    // A frame starts with 9 bytes that are not file data: the type byte and an id of 8 characters.
    for (const auto& c : chunks) total += c.size() - 9;
    return total;
  }
  std::string last() const { return texts.empty() ? "" : texts.back(); }

  bool open = true;
  std::vector<std::string> texts;
  std::vector<Bytes> chunks;

 private:
  std::string device_;
};

// Takes the digest straight from OpenSSL and writes it as 64 lower-case digits, high half of each
// byte first: 0xab becomes "ab". Expected sums thus do not depend on the code under test.
std::string sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string out;
  static const char* hex = "0123456789abcdef";
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// A missing file reads as "", so comparing with non-empty content also proves that the file
// exists. An empty file needs a separate check for existence.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& data) {
  // The temporary stream closes at the end of this statement, so the data can be read as soon as
  // the function returns.
  std::ofstream(path, std::ios::binary) << data;
}

boost::json::object message(const std::string& text) {
  return boost::json::parse(text).as_object();
}

class FilesTest : public ::testing::Test {
 protected:
  // Creates the folders but not Files, so that a test can still leave files in them or change the
  // free space before it calls make().
  void SetUp() override {
    downloads = folder.path() + "/Downloads";
    partial = folder.path() + "/partial";
    fs::create_directories(downloads);
    fs::create_directories(partial);
  }

  void make() {
    Files::Parts parts;
    parts.downloads = downloads;
    parts.partial = partial;
    // Reads the member at each call, so a test can change the free space after make() too; the
    // same goes for writeError below.
    parts.freeSpace = [this](const std::string&) { return free; };
    parts.write = [this](int fd, const char* data, std::size_t size) -> long {
      if (writeError) {
        // Fails the way ::write does, with -1 and the reason in errno, from which the text of the
        // answer is expected to come.
        errno = writeError;
        return -1;
      }
      return ::write(fd, data, size);
    };
    parts.broadcast = [this](const std::string& text) { offers.push_back(text); };
    parts.pasteImage = [this](Bytes png) { pasted.push_back(std::move(png)); };
    std::uint32_t counter = 0;
    // Counts through 0 to 251 and starts again, so ids are repeatable and no byte falls in the
    // range that newID() skips. The lambda is mutable because the counter lives in its own copy
    // and has to go on from one call to the next.
    parts.random = [counter](unsigned char* out, std::size_t size) mutable {
      for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(counter++ % 252);
    };
    files = std::make_shared<Files>(strand, clock, std::move(parts));
    files->start();
    // Runs what start() queued, so that the removal of old partial files is over before a test
    // looks.
    strand->runUntilIdle();
  }

  static Bytes frame(const std::string& id, const std::string& data) {
    return std::string(1, '\x02') + id + data;
  }

  // Puts a whole file as the page does, acknowledged chunk by chunk.
  void upload(const std::shared_ptr<RecordingPeer>& peer, const std::string& id,
              const std::string& name, const std::string& data) {
    // The name goes into the JSON unescaped, so callers must pass one without quotes, backslashes
    // or control characters.
    files->put(message(R"({"t":"fput","id":")" + id + R"(","name":")" + name +
                       R"(","size":)" + std::to_string(data.size()) + "}"),
               peer);
    strand->runUntilIdle();
    // Running the queue after each piece gives each its own acknowledgement and keeps the waiting
    // bytes low. Empty data sends no chunk at all, and the put alone has to finish the file.
    for (std::size_t at = 0; at < data.size(); at += Files::kChunk) {
      files->chunk(frame(id, data.substr(at, Files::kChunk)), peer);
      strand->runUntilIdle();
    }
  }

  // The order is whatever the directory gives, so tests use the number of names, or the name when
  // there is just one.
  std::vector<std::string> partialFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(partial))
      names.push_back(entry.path().filename());
    return names;
  }

  test::TempFolder folder;
  std::string downloads;
  std::string partial;
  // Plenty by default, 1 TiB, so that a refusal in the size tests cannot come from a full disk.
  std::optional<std::uint64_t> free = 1ull << 40;
  int writeError = 0;
  test::FakeClock clock;
  std::shared_ptr<test::ManualSequence> strand = std::make_shared<test::ManualSequence>(clock);
  std::vector<std::string> offers;
  std::vector<Bytes> pasted;
  std::shared_ptr<Files> files;
  std::shared_ptr<RecordingPeer> phone = std::make_shared<RecordingPeer>("phone-token");
  // Another device: it stands for a viewer who knows an id but does not own the transfer.
  std::shared_ptr<RecordingPeer> other = std::make_shared<RecordingPeer>("other-token");
};

TEST_F(FilesTest, UploadsLandInDownloadsUnderFreeNames) {
  writeFile(partial + "/kestrova-leftover", "from an earlier run");
  make();
  EXPECT_TRUE(partialFiles().empty()) << "an earlier run's partial files cannot be resumed";

  upload(phone, "aaaaaaa1", "notes.txt", "one");
  upload(phone, "aaaaaaa2", "notes.txt", "two");
  // The path is stripped first and the free name is sought afterwards, so this competes with the
  // two files before it.
  upload(phone, "aaaaaaa3", "../../notes.txt", "three");
  EXPECT_EQ(readFile(downloads + "/notes.txt"), "one");
  EXPECT_EQ(readFile(downloads + "/notes 2.txt"), "two");
  EXPECT_EQ(readFile(downloads + "/notes 3.txt"), "three");
  EXPECT_EQ(phone->texts[0], R"({"t":"fok","id":"aaaaaaa1"})");
  EXPECT_EQ(phone->texts[1], R"({"t":"fack","id":"aaaaaaa1","got":3})");
  EXPECT_EQ(phone->texts[2], R"({"t":"fdone","id":"aaaaaaa1","name":"notes.txt"})");
  EXPECT_EQ(phone->last(), R"({"t":"fdone","id":"aaaaaaa3","name":"notes 3.txt"})");

  // Size 0 finishes at once; a file of several chunks is acknowledged per chunk.
  upload(phone, "emptyaaa", "empty", "");
  EXPECT_EQ(phone->last(), R"({"t":"fdone","id":"emptyaaa","name":"empty"})");
  EXPECT_TRUE(fs::exists(downloads + "/empty"));
  // Goes out as two full chunks and one of 5 bytes, so the last, short piece is covered as well.
  std::string big(Files::kChunk * 2 + 5, 'x');
  upload(phone, "bigaaaaa", "big.bin", big);
  EXPECT_EQ(readFile(downloads + "/big.bin"), big);
  EXPECT_TRUE(partialFiles().empty());
}

TEST_F(FilesTest, TwoUploadsOfOneNameFinishingTogetherKeepBoth) {
  make();
  // Both uploads are admitted while the downloads folder has no same.txt. A name settled at this
  // point would be the same for both, and the later one would overwrite the earlier.
  for (const char* id : {"sameaaa1", "sameaaa2"}) {
    files->put(message(std::string(R"({"t":"fput","id":")") + id +
                       R"(","name":"same.txt","size":2})"),
               phone);
  }
  strand->runUntilIdle();
  // The second chunk is written before the first finishes: both are queued.
  files->chunk(frame("sameaaa1", "11"), phone);
  files->chunk(frame("sameaaa2", "22"), phone);
  strand->runUntilIdle();
  EXPECT_EQ(readFile(downloads + "/same.txt"), "11");
  EXPECT_EQ(readFile(downloads + "/same 2.txt"), "22");
}

TEST_F(FilesTest, RefusalsAndMalformedPuts) {
  make();
  struct Case {
    const char* what;
    std::string put;
    std::string answer;  // empty: ignored
  };
  // The limits are inclusive: 2147483648 bytes pass and one more is refused. A size that is too
  // large gets an answer, while a malformed size or id gets silence. "abcdéfg" has seven letters
  // but eight bytes in UTF-8, so checking the length in bytes would not turn it down.
  const std::vector<Case> cases = {
      {"the largest size", R"({"t":"fput","id":"limitaaa","name":"a","size":2147483648})",
       R"({"t":"fok","id":"limitaaa"})"},
      {"one byte more", R"({"t":"fput","id":"limitaab","name":"a","size":2147483649})",
       R"({"t":"ferr","id":"limitaab","why":"Files up to 2 GB"})"},
      {"beyond any integer", R"({"t":"fput","id":"limitaac","name":"a","size":1e300})",
       R"({"t":"ferr","id":"limitaac","why":"Files up to 2 GB"})"},
      {"negative", R"({"t":"fput","id":"limitaad","name":"a","size":-1})", ""},
      {"a fraction", R"({"t":"fput","id":"limitaae","name":"a","size":1.5})", ""},
      {"not a number", R"({"t":"fput","id":"limitaaf","name":"a","size":"3"})", ""},
      {"a short id", R"({"t":"fput","id":"abc","name":"a","size":3})", ""},
      {"an id with a hyphen", R"({"t":"fput","id":"abcd-fgh","name":"a","size":3})", ""},
      {"an id with a letter beyond ASCII", R"({"t":"fput","id":"abcdéfg","name":"a","size":3})", ""},
      {"an image for the clipboard above 32 MB",
       R"({"t":"fput","id":"imageaaa","name":"a.png","size":33554433,"clip":true})",
       R"({"t":"ferr","id":"imageaaa","why":"Images up to 32 MB"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The peer is shared by all cases, and answers of an earlier one would otherwise be counted
    // here.
    phone->texts.clear();
    files->put(message(c.put), phone);
    strand->runUntilIdle();
    if (c.answer.empty()) {
      EXPECT_TRUE(phone->texts.empty());
    } else {
      ASSERT_EQ(phone->texts.size(), 1u);
      EXPECT_EQ(phone->texts[0], c.answer);
    }
  }
}

TEST_F(FilesTest, DiskSpaceAndWriteErrorsAreReportedAndLeaveNothing) {
  // Uploads have to leave 64 MiB of the disk free. With 1000 bytes above that, a file of 1001
  // bytes is refused and one of 1000 is accepted.
  free = (64ull << 20) + 1000;
  make();
  files->put(message(R"({"t":"fput","id":"fullaaaa","name":"a","size":1001})"), phone);
  strand->runUntilIdle();
  EXPECT_EQ(phone->last(),
            R"({"t":"ferr","id":"fullaaaa","why":"The computer couldn't save it: No space left on device"})");
  EXPECT_TRUE(partialFiles().empty());

  files->put(message(R"({"t":"fput","id":"fitsaaaa","name":"a","size":1000})"), phone);
  strand->runUntilIdle();
  // Set after the put was accepted, so it is the chunk's write that fails.
  writeError = EIO;
  files->chunk(frame("fitsaaaa", "abc"), phone);
  strand->runUntilIdle();
  EXPECT_EQ(phone->last(),
            R"({"t":"ferr","id":"fitsaaaa","why":"The computer couldn't save it: Input/output error"})");
  EXPECT_TRUE(partialFiles().empty());
  // Writing works again, so the silence that follows is due to the upload being gone and not to
  // another failure.
  writeError = 0;
  files->chunk(frame("fitsaaaa", "abc"), phone);
  strand->runUntilIdle();
  // One refusal, one acceptance and one write error; the late chunk adds nothing.
  EXPECT_EQ(phone->texts.size(), 3u) << "the dropped upload takes no more chunks";
}

TEST_F(FilesTest, ChunksAreCheckedBeforeTheyAreWritten) {
  make();
  files->put(message(R"({"t":"fput","id":"ownedaaa","name":"mine.txt","size":4})"), phone);
  strand->runUntilIdle();
  phone->texts.clear();
  // Each frame breaks one rule: no data after the header, a wrong type byte, an id outside the
  // alphabet, an id nobody announced. The third id is still 8 bytes long. Its final "a" is written
  // as an escape because a plain one would be read as part of the escape before it.
  const std::vector<std::pair<const char*, Bytes>> ignored = {
      {"9 bytes", std::string("\x02ownedaaa")},
      {"starting with 1", std::string("\x01ownedaaaxx")},
      {"id bytes beyond ASCII", std::string("\x02owned\xc3\xa9\x61xx")},
      {"an unknown transfer", frame("unknowna", "xx")},
  };
  for (const auto& [what, bytes] : ignored) {
    SCOPED_TRACE(what);
    files->chunk(bytes, phone);
    strand->runUntilIdle();
    EXPECT_TRUE(phone->texts.empty());
  }
  // Another device can neither write into the upload nor cancel it.
  files->chunk(frame("ownedaaa", "evil"), other);
  files->cancel(message(R"({"t":"fcancel","id":"ownedaaa"})"), other);
  // A put with a known id replaces the upload only for the device that owns it; from another
  // device it must not even be answered.
  files->put(message(R"({"t":"fput","id":"ownedaaa","name":"x","size":1})"), other);
  strand->runUntilIdle();
  EXPECT_TRUE(other->texts.empty());
  // Bytes past the announced size are never written.
  files->chunk(frame("ownedaaa", "ab"), phone);
  // Two of the four bytes are still due, so "cd" is taken and the rest of the frame is dropped.
  files->chunk(frame("ownedaaa", "cdEXTRA"), phone);
  strand->runUntilIdle();
  EXPECT_EQ(readFile(downloads + "/mine.txt"), "abcd");
  EXPECT_EQ(phone->last(), R"({"t":"fdone","id":"ownedaaa","name":"mine.txt"})");
}

TEST_F(FilesTest, CancelReplaceAndStaleUploadsLeaveNoPartialFile) {
  make();
  // All three messages are queued before any is handled, so the file is created, filled and
  // removed in one run of the queue.
  files->put(message(R"({"t":"fput","id":"cancelaa","name":"a","size":10})"), phone);
  files->chunk(frame("cancelaa", "12345"), phone);
  files->cancel(message(R"({"t":"fcancel","id":"cancelaa"})"), phone);
  strand->runUntilIdle();
  EXPECT_TRUE(partialFiles().empty());

  // The same id again replaces the record and starts over.
  files->put(message(R"({"t":"fput","id":"againaaa","name":"a","size":10})"), phone);
  files->chunk(frame("againaaa", "12345"), phone);
  // Without "resume" the five bytes already received do not count, and two new ones complete the
  // file.
  files->put(message(R"({"t":"fput","id":"againaaa","name":"b","size":2})"), phone);
  files->chunk(frame("againaaa", "xy"), phone);
  strand->runUntilIdle();
  EXPECT_EQ(readFile(downloads + "/b"), "xy");

  // An upload without progress for 10 minutes is swept.
  files->put(message(R"({"t":"fput","id":"staleaaa","name":"a","size":10})"), phone);
  strand->runUntilIdle();
  strand->advance(9min);
  // One file at nine minutes is the waiting upload; the partial file of the replaced one above
  // must be gone by now. Two minutes later the limit has passed.
  EXPECT_EQ(partialFiles().size(), 1u);
  strand->advance(2min);
  EXPECT_TRUE(partialFiles().empty());
}

TEST_F(FilesTest, AConnectionFloodingPastItsShareLosesItsUpload) {
  make();
  // Large enough that the 30 chunks below, under 6 MB together, cannot complete it. The upload can
  // then end only by being dropped.
  files->put(message(R"({"t":"fput","id":"floodaaa","name":"a","size":100000000})"), phone);
  strand->runUntilIdle();
  // Nothing runs on the files queue meanwhile: the chunks wait in memory.
  const std::string data(Files::kChunk, 'x');
  for (int i = 0; i < 30; ++i) files->chunk(frame("floodaaa", data), phone);
  strand->runUntilIdle();
  EXPECT_TRUE(partialFiles().empty());
  std::uint64_t written = 0;
  for (const auto& text : phone->texts)
    if (text.find("fack") != std::string::npos) ++written;
  // Each acknowledgement stands for one full chunk written, so this bounds what was accepted
  // before the limit was hit.
  EXPECT_LE(written * Files::kChunk, Files::kMaxPendingBytes);
}

TEST_F(FilesTest, SumsAndResume) {
  make();
  const std::string data(Files::kChunk + 100, 'q');
  // The sum promised: finished only when it arrives and matches.
  files->put(message(R"({"t":"fput","id":"sumaaaaa","name":"s.bin","size":)" +
                     std::to_string(data.size()) + R"(,"sum":true})"),
             phone);
  files->chunk(frame("sumaaaaa", data.substr(0, Files::kChunk)), phone);
  strand->runUntilIdle();
  // The connection drops; the page comes back on a new one.
  auto again = std::make_shared<RecordingPeer>("phone-token");
  files->put(message(R"({"t":"fput","id":"sumaaaaa","name":"s.bin","size":)" +
                     std::to_string(data.size()) + R"(,"sum":true,"resume":true})"),
             again);
  strand->runUntilIdle();
  // The answer names the offset to go on from, which is the one full chunk that arrived. A fresh
  // start has no "got".
  EXPECT_EQ(again->last(), R"({"t":"fok","id":"sumaaaaa","got":196608})");
  files->chunk(frame("sumaaaaa", data.substr(Files::kChunk)), again);
  strand->runUntilIdle();
  // All bytes are there by now, 196608 and then 100, but a file whose sum was promised must not
  // appear before it has been checked.
  EXPECT_FALSE(fs::exists(downloads + "/s.bin")) << "waits for the sum";
  files->sum(message(R"({"t":"fsum","id":"sumaaaaa","sha256":")" + sha256Hex(data) + "\"}"),
             again);
  strand->runUntilIdle();
  EXPECT_EQ(again->last(), R"({"t":"fdone","id":"sumaaaaa","name":"s.bin"})");
  EXPECT_EQ(readFile(downloads + "/s.bin"), data);

  // A different sum keeps nothing.
  files->put(message(R"({"t":"fput","id":"badsumaa","name":"bad","size":3,"sum":true})"), phone);
  files->chunk(frame("badsumaa", "abc"), phone);
  files->sum(message(R"({"t":"fsum","id":"badsumaa","sha256":")" + sha256Hex("abd") + "\"}"),
             phone);
  strand->runUntilIdle();
  EXPECT_EQ(phone->last(), R"({"t":"ferr","id":"badsumaa","why":"The file didn't arrive intact"})");
  EXPECT_FALSE(fs::exists(downloads + "/bad"));
  EXPECT_TRUE(partialFiles().empty());

  // A resume that does not match starts over.
  files->put(message(R"({"t":"fput","id":"resumeaa","name":"r","size":4})"), phone);
  files->chunk(frame("resumeaa", "ab"), phone);
  // The size went from 4 to 5, so the two bytes on disk may belong to another file. The answer has
  // no "got", which tells the page to send everything.
  files->put(message(R"({"t":"fput","id":"resumeaa","name":"r","size":5,"resume":true})"), phone);
  strand->runUntilIdle();
  EXPECT_EQ(phone->last(), R"({"t":"fok","id":"resumeaa"})");
}

TEST_F(FilesTest, ClipboardImagesArePastedNotSaved) {
  make();
  files->put(message(R"({"t":"fput","id":"pasteaaa","name":"p.png","size":3,"clip":true})"), phone);
  files->chunk(frame("pasteaaa", "PNG"), phone);
  strand->runUntilIdle();
  EXPECT_EQ(pasted, std::vector<Bytes>{"PNG"});
  // The name is empty because no file was saved under any.
  EXPECT_EQ(phone->last(), R"({"t":"fdone","id":"pasteaaa","name":""})");
  EXPECT_TRUE(fs::is_empty(downloads));
  EXPECT_TRUE(partialFiles().empty());
}

// ---- Downloads ----

class DownloadsTest : public FilesTest {
 protected:
  // Offers `path` and returns the offer's id.
  std::string offered(const std::string& path) {
    EXPECT_TRUE(files->offer(path));
    // The id is taken from the newest broadcast, so the queue has to run before that message is
    // read.
    strand->runUntilIdle();
    auto o = boost::json::parse(offers.back()).as_object();
    return std::string(o["id"].as_string());
  }
  // Searches from the end, because each get() starts a stream with a new id and older fstart
  // messages stay in the list. Gives "" when nothing was started.
  std::string stream() const {
    for (auto it = phone->texts.rbegin(); it != phone->texts.rend(); ++it)
      if (it->find("fstart") != std::string::npos)
        return std::string(boost::json::parse(*it).as_object()["stream"].as_string());
    return {};
  }
  // Acknowledges every byte recorded since chunks was last cleared, which opens the window again.
  // It must name the stream's id, not the offer's.
  void ackAll() {
    files->ack(message(R"({"t":"fack","id":")" + stream() + R"(","got":)" +
                       std::to_string(phone->chunkBytes()) + "}"),
               phone);
    strand->runUntilIdle();
  }
};

TEST_F(DownloadsTest, StreamsWithinTheWindowAndEndsWithTheSum) {
  make();
  std::string data;
  // Counting numbers make nearly every stretch of the file different, so a lost, repeated or
  // swapped chunk shows up in the comparison.
  for (int i = 0; data.size() < 3'000'000; ++i) data += std::to_string(i) + ",";
  writeFile(folder.path() + "/notes.txt", data);
  std::string id = offered(folder.path() + "/notes.txt");
  EXPECT_EQ(offers.back(), R"({"t":"clipfile","id":")" + id + R"(","name":"notes.txt","size":)" +
                               std::to_string(data.size()) + "}");

  files->get(message(R"({"t":"fget","id":")" + id + R"(","sum":true})"), phone);
  strand->runUntilIdle();
  EXPECT_EQ(phone->texts.back(), R"({"t":"fstart","id":")" + id + R"(","stream":")" + stream() +
                                     R"(","name":"notes.txt","size":)" +
                                     std::to_string(data.size()) + "}");
  // A phone that stops acknowledging: six chunks, the first 1 MiB or more.
  EXPECT_EQ(phone->chunks.size(), 6u);
  // Acknowledging ahead of what was sent does not lift the window.
  files->ack(message(R"({"t":"fack","id":")" + stream() + R"(","got":99999999999})"), phone);
  strand->runUntilIdle();
  // The figure is far beyond the file's size but counts for no more than what was sent. It
  // therefore frees one window of six chunks, and the rest of the file stays back.
  EXPECT_EQ(phone->chunks.size(), 12u);
  // Another device's acknowledgements count for nothing.
  files->ack(message(R"({"t":"fack","id":")" + stream() + R"(","got":2000000})"), other);
  strand->runUntilIdle();
  EXPECT_EQ(phone->chunks.size(), 12u);
  while (phone->chunkBytes() < data.size()) ackAll();
  std::string received;
  for (const auto& c : phone->chunks) {
    // Frames are marked with the stream's id, so chunks of an earlier stream of the same offer can
    // be told apart.
    EXPECT_EQ(c.substr(0, 9), "\x02" + stream());
    received += c.substr(9);
  }
  EXPECT_EQ(received, data);
  // The sum is the last message and follows the final chunk, since it covers everything that was
  // read.
  EXPECT_EQ(phone->texts.back(),
            R"({"t":"fsum","id":")" + stream() + R"(","sha256":")" + sha256Hex(data) + "\"}");

  // Resuming from an offset: a new stream, the sum still of the whole file.
  phone->texts.clear();
  // Also resets what chunkBytes() counts, so acknowledgements for the new stream start from zero
  // and not from the file offset.
  phone->chunks.clear();
  files->get(message(R"({"t":"fget","id":")" + id + R"(","sum":true,"from":2000000})"), phone);
  strand->runUntilIdle();
  EXPECT_NE(phone->texts[0].find(R"(,"from":2000000})"), std::string::npos);
  while (phone->chunkBytes() < data.size() - 2'000'000) ackAll();
  received.clear();
  for (const auto& c : phone->chunks) received += c.substr(9);
  EXPECT_EQ(received, data.substr(2'000'000));
  // The first 2000000 bytes are not sent again but still enter the sum, so the page can check the
  // whole file it has put together.
  EXPECT_EQ(phone->texts.back(),
            R"({"t":"fsum","id":")" + stream() + R"(","sha256":")" + sha256Hex(data) + "\"}");
}

TEST_F(DownloadsTest, OffersThatCannotBeStreamed) {
  make();
  EXPECT_FALSE(files->offer(folder.path())) << "a folder";
  // Asserted, because if the FIFO did not exist the next check would pass for the wrong reason.
  // Opening a FIFO for reading waits until someone opens it for writing.
  ASSERT_EQ(::mkfifo((folder.path() + "/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(files->offer(folder.path() + "/fifo")) << "a FIFO would block the queue";
  EXPECT_FALSE(files->offer(folder.path() + "/missing"));

  writeFile(folder.path() + "/old.txt", "old");
  std::string old = offered(folder.path() + "/old.txt");
  writeFile(folder.path() + "/new.txt", "new");
  std::string current = offered(folder.path() + "/new.txt");
  ::truncate((folder.path() + "/big").c_str(), 0);
  struct Case {
    const char* what;
    std::string get;
    std::string answer;
  };
  // Only the newest offer can be fetched, even though old.txt still exists. An id that fails the
  // check is not repeated in the answer; an empty one is sent instead.
  const std::vector<Case> cases = {
      {"a replaced offer", R"({"t":"fget","id":")" + old + "\"}",
       R"({"t":"ferr","id":")" + old + R"(","why":"That file is no longer on the computer's clipboard"})"},
      {"an invalid id", R"({"t":"fget","id":"abc"})",
       R"({"t":"ferr","id":"","why":"That file is no longer on the computer's clipboard"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files->get(message(c.get), phone);
    strand->runUntilIdle();
    EXPECT_EQ(phone->last(), c.answer);
  }

  // The file is removed after it was offered, so the failure comes when get() opens it and has a
  // message of its own.
  fs::remove(folder.path() + "/new.txt");
  files->get(message(R"({"t":"fget","id":")" + current + "\"}"), phone);
  strand->runUntilIdle();
  EXPECT_EQ(phone->last(), R"({"t":"ferr","id":")" + current + R"(","why":"The computer couldn't open it"})");

  // Larger than 512 MiB (sparse): refused, no stream.
  {
    std::ofstream(folder.path() + "/huge");
  }
  fs::resize_file(folder.path() + "/huge", Files::kMaxDownload + 1);
  // The offer itself succeeds: the size limit is applied in get(), where the viewer who asked can
  // be told.
  std::string huge = offered(folder.path() + "/huge");
  phone->texts.clear();
  files->get(message(R"({"t":"fget","id":")" + huge + "\"}"), phone);
  strand->runUntilIdle();
  // Exactly one message means the refusal came before any fstart.
  ASSERT_EQ(phone->texts.size(), 1u);
  EXPECT_EQ(phone->texts[0], R"({"t":"ferr","id":")" + huge +
                                 R"(","why":"Files from the computer up to 512 MB for now"})");
}

TEST_F(DownloadsTest, AFileThatShrinksMidStreamEndsTheDownload) {
  make();
  writeFile(folder.path() + "/shrinks", std::string(3'000'000, 's'));
  std::string id = offered(folder.path() + "/shrinks");
  files->get(message(R"({"t":"fget","id":")" + id + "\"}"), phone);
  strand->runUntilIdle();
  // The first window was read from the full file. Once it is acknowledged, the following reads run
  // into the new end before the announced 3000000 bytes are reached.
  fs::resize_file(folder.path() + "/shrinks", 1'500'000);
  ackAll();
  // The error carries the offer's id, unlike the chunks and the sum, which carry the stream's.
  EXPECT_EQ(phone->last(), R"({"t":"ferr","id":")" + id + R"(","why":"The computer couldn't open it"})");
  const auto sent = phone->chunks.size();
  // stream() still finds the old fstart, so this acknowledges a stream that has ended.
  ackAll();
  EXPECT_EQ(phone->chunks.size(), sent) << "the stream is gone";
}

TEST_F(DownloadsTest, ANewerImageOfferDeletesTheOlderImage) {
  // An image has no file of its own, so its bytes are kept in the partial folder for as long as it
  // is the current offer.
  make();
  files->offerImage("PNG1");
  strand->runUntilIdle();
  EXPECT_NE(offers.back().find(R"("name":"Copied image.png","size":4,"image":true})"),
            std::string::npos);
  EXPECT_EQ(partialFiles().size(), 1u);
  files->offerImage("PNG22");
  strand->runUntilIdle();
  // Asserted because the next line takes the first name, which an empty list does not have.
  ASSERT_EQ(partialFiles().size(), 1u);
  EXPECT_EQ(readFile(partial + "/" + partialFiles()[0]), "PNG22");
  writeFile(folder.path() + "/plain.txt", "x");
  offered(folder.path() + "/plain.txt");
  // An ordinary file replaces the image offer as well. It is served from where it lies, so nothing
  // remains in the partial folder.
  EXPECT_TRUE(partialFiles().empty());
}

TEST(FileIds, AreEightCharactersOfTheAlphabetWithoutBias) {
  // Bytes 252…255 would make the first four characters likelier: skipped.
  std::vector<unsigned char> bytes = {255, 252, 0, 35, 36, 251, 253, 71, 1, 2, 3, 4, 5, 6, 7, 8};
  RandomSource random = [&](unsigned char* out, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) out[i] = bytes[i % bytes.size()];
  };
  // There are 36 characters, and 252 is 7 times 36, so each is equally likely once 252 to 255 are
  // skipped. Here 255, 252 and 253 drop out, and the rest is taken modulo 36: 0 gives a, 35 gives
  // 9, 36 gives a, 251 and 71 give 9, then 1, 2 and 3 give b, c and d.
  EXPECT_EQ(Files::newID(random), "a9a99bcd");
  // Capitals are accepted in an id that comes from outside, although newID() does not produce
  // them.
  for (const char* id : {"abcdefgh", "ABCD1234"}) EXPECT_TRUE(Files::cleanID(id)) << id;
  // The case with an accented letter is 8 bytes long, so it is the alphabet and not the length
  // that rules it out.
  for (const char* id : {"abc", "abcdefghi", "abcd-fgh", "abcd\xc3\xa9gh", ""})
    EXPECT_FALSE(Files::cleanID(id)) << id;
}

}  // namespace
}  // namespace kestrova
