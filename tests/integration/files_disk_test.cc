// Files against a real, small file system: a tmpfs of 8 MiB mounted in a
// private mount namespace (the test runs under `unshare -m`, as root), so
// that a full disk is the system's own answer rather than a fake's.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/temp_folder.h"
#include "transfer/files.h"
#include "transfer/transfer_folders.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

class Peer final : public FilePeer {
 public:
  const std::string& device() const override { return device_; }
  const void* connection() const override { return this; }
  bool connected() const override { return true; }
  void sendText(const std::string& text) override { texts.push_back(text); }
  void sendChunk(Bytes) override {}
  std::vector<std::string> texts;

 private:
  std::string device_ = "phone";
};

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    disk = root.path() + "/disk";
    fs::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8m"), 0)
        << "run under unshare -m as root";
    // The cache is on another file system: the partial files go inside
    // Downloads, so that finishing stays a rename.
    auto prepared = prepareTransferFolders(disk + "/Downloads", root.path() + "/cache");
    ASSERT_TRUE(prepared);
    folders = *prepared;
    ASSERT_EQ(folders.partial, disk + "/Downloads/.kestrova-incoming");
  }
  void TearDown() override { ::umount(disk.c_str()); }

  std::shared_ptr<Files> make(bool askFreeSpace) {
    Files::Parts parts;
    parts.downloads = folders.downloads;
    parts.partial = folders.partial;
    if (askFreeSpace) parts.freeSpace = freeBytes;
    parts.random = systemRandom();
    auto files = std::make_shared<Files>(strand, clock, std::move(parts));
    files->start();
    strand->runUntilIdle();
    return files;
  }

  static boost::json::object put(const std::string& id, std::uint64_t size) {
    return boost::json::parse(R"({"t":"fput","id":")" + id + R"(","name":"big.bin","size":)" +
                              std::to_string(size) + "}")
        .as_object();
  }

  test::TempFolder root;
  std::string disk;
  TransferFolders folders;
  test::FakeClock clock;
  std::shared_ptr<test::ManualSequence> strand = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<Peer> phone = std::make_shared<Peer>();
};

TEST_F(FullDisk, APutLargerThanTheFreeSpaceIsRefusedAtOnce) {
  auto files = make(true);
  files->put(put("toolarge", 16u << 20), phone);
  strand->runUntilIdle();
  ASSERT_EQ(phone->texts.size(), 1u);
  EXPECT_EQ(phone->texts[0],
            R"({"t":"ferr","id":"toolarge","why":"The computer couldn't save it: No space left on device"})");
  EXPECT_TRUE(fs::is_empty(folders.partial));
}

TEST_F(FullDisk, ADiskThatFillsDuringTheUploadEndsItAndKeepsNothing) {
  // Without an answer about free space, the writes find the end themselves.
  auto files = make(false);
  std::ofstream(disk + "/filler", std::ios::binary) << std::string(4u << 20, 'f');
  files->put(put("fillsup1", 6u << 20), phone);
  strand->runUntilIdle();
  ASSERT_EQ(phone->texts.at(0), R"({"t":"fok","id":"fillsup1"})");
  const std::string chunk = "\x02" "fillsup1" + std::string(Files::kChunk, 'x');
  for (int i = 0; i < 32 && phone->texts.back().find("ferr") == std::string::npos; ++i) {
    files->chunk(chunk, phone);
    strand->runUntilIdle();
  }
  EXPECT_EQ(phone->texts.back(),
            R"({"t":"ferr","id":"fillsup1","why":"The computer couldn't save it: No space left on device"})");
  EXPECT_TRUE(fs::is_empty(folders.partial));
  EXPECT_FALSE(fs::exists(folders.downloads + "/big.bin"));
}

}  // namespace
}  // namespace kestrova
