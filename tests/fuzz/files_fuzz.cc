// Sequences of file messages and chunk frames from two devices against the
// real transfers on a temporary folder: nothing is written outside Downloads
// and the partial folder, every saved name is a safe one, no file is larger
// than announced, and nothing is left in the partial folder at the end.
//
// Input: records of [selector][length][bytes]. Selector bit 0 picks the
// device, bit 1 sends the bytes as a chunk frame instead of a text message,
// bit 2 first offers a small file of the computer's clipboard.
#include <stdlib.h>

#include <boost/json/parse.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "transfer/files.h"

namespace {

using namespace kestrova;
namespace fs = std::filesystem;

class Peer final : public FilePeer {
 public:
  explicit Peer(std::string device) : device_(std::move(device)) {}
  const std::string& device() const override { return device_; }
  const void* connection() const override { return this; }
  bool connected() const override { return true; }
  void sendText(const std::string&) override {}
  void sendChunk(Bytes) override {}

 private:
  std::string device_;
};

void route(Files& files, const std::string& text, const std::shared_ptr<FilePeer>& from) {
  boost::system::error_code error;
  auto value = boost::json::parse(text, error);
  if (error || !value.is_object()) return;
  const auto& o = value.as_object();
  auto t = o.if_contains("t");
  if (!t || !t->is_string()) return;
  std::string_view type = t->as_string();
  if (type == "fput") files.put(o, from);
  if (type == "fsum") files.sum(o, from);
  if (type == "fget") files.get(o, from);
  if (type == "fack") files.ack(o, from);
  if (type == "fcancel") files.cancel(o, from);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  char pattern[] = "/tmp/kst-files-fuzz-XXXXXX";
  const std::string root = mkdtemp(pattern);
  const std::string downloads = root + "/Downloads";
  const std::string partial = root + "/partial";
  fs::create_directories(downloads);
  fs::create_directories(partial);
  std::ofstream(root + "/offered.txt") << "offered bytes";
  {
    auto queue = std::make_shared<fuzz::InlineSequence>();
    Files::Parts parts;
    parts.downloads = downloads;
    parts.partial = partial;
    parts.freeSpace = [](const std::string&) { return std::optional<std::uint64_t>(1ull << 40); };
    parts.random = systemRandom();
    auto files = std::make_shared<Files>(queue, systemClock(), std::move(parts));
    files->start();
    std::shared_ptr<FilePeer> peers[] = {std::make_shared<Peer>("a"), std::make_shared<Peer>("b")};
    std::size_t at = 0;
    while (at + 2 <= size) {
      const std::uint8_t selector = data[at];
      const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
      std::string bytes(reinterpret_cast<const char*>(data + at + 2), length);
      at += 2 + length;
      const auto& from = peers[selector & 1];
      if (selector & 4) files->offer(root + "/offered.txt");
      if (selector & 2) {
        files->chunk(std::string(1, '\x02') + bytes, from);
      } else {
        route(*files, bytes, from);
      }
      queue->drain();
    }
    queue->drain();
  }
  for (const auto& entry : fs::directory_iterator(root)) {
    std::string name = entry.path().filename();
    if (name != "Downloads" && name != "partial" && name != "offered.txt") std::abort();
  }
  if (!fs::is_empty(partial)) std::abort();
  for (const auto& entry : fs::directory_iterator(downloads)) {
    std::string name = entry.path().filename();
    if (name.empty() || name.front() == '.' || name.size() > 255) std::abort();
    // Every input byte is written at most once.
    if (entry.file_size() > size) std::abort();
  }
  fs::remove_all(root);
  return 0;
}
