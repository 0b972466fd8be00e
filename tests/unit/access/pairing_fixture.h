#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "access/pairing.h"
#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"

namespace kestrova::test {

// A Pairing over a fresh temporary support folder, with manual sequences
// for main and background work and a fake clock. Records what the callbacks
// were told and checks they ran on the main sequence.
class PairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "access-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    folder = root + "/Velmorin";
  }

  void TearDown() override {
    pairing.reset();
    std::filesystem::remove_all(root);
  }

  // A new instance over the same folder, as after a restart. Not loaded.
  void make(RandomSource random = systemRandom()) {
    pairing = Pairing::create(folder, main, background, clock, std::move(random));
    pairing->onDevicesChanged = [this] {
      EXPECT_TRUE(main->isCurrent());
      ++devicesChanged;
    };
    pairing->onCodeChanged = [this](const std::string& code) {
      EXPECT_TRUE(main->isCurrent());
      codes.push_back(code);
    };
    pairing->onRequest = [this](const std::string& id, const std::string& name, bool renew) {
      EXPECT_TRUE(main->isCurrent());
      requests.push_back({id, name, renew});
    };
    pairing->onDecided = [this](const std::string& id) {
      EXPECT_TRUE(main->isCurrent());
      decided.push_back(id);
    };
  }

  // A peer on the home network, one per number.
  static PeerAddress peer(std::uint8_t n) { return PeerAddress::ipv4({192, 168, 1, n}); }

  void load() {
    make();
    pairing->load();
    main->runUntilIdle();
  }

  void writeFile(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + name, std::ios::binary) << content;
  }

  std::string readFile(const std::string& name) const {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  unsigned fileMode(const std::string& name) const {
    struct stat st {};
    if (::stat((folder + "/" + name).c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
  }

  // Moves time on by `d`, running what falls due on both sequences. They
  // share the clock, so it moves in 100 ms steps: main's tasks of a step
  // run first, then background's.
  void advance(Duration d) {
    const Duration step = std::chrono::milliseconds(100);
    for (;;) {
      main->runUntilIdle();
      background->advance(Duration::zero());
      main->runUntilIdle();
      if (d <= Duration::zero()) break;
      Duration now = d < step ? d : step;
      main->advance(now);
      d -= now;
    }
  }

  FakeClock clock;
  std::shared_ptr<ManualSequence> main = std::make_shared<ManualSequence>(clock);
  std::shared_ptr<ManualSequence> background = std::make_shared<ManualSequence>(clock);
  std::shared_ptr<Pairing> pairing;
  std::string root;
  std::string folder;

  int devicesChanged = 0;
  std::vector<std::string> codes;
  std::vector<PendingRequest> requests;
  std::vector<std::string> decided;
};

}  // namespace kestrova::test
