/*
 * Works one registry from four threads at once while two real sequences run its posted work. Each
 * thread submits, waits, allows, renews and reads in a loop, and all are joined before the totals
 * are compared. The counters are atomic because callbacks run on different threads, and they stand
 * outside the inner block so that they outlive the registry and its sequences.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "access/pairing.h"
#include "base/thread_sequence.h"

namespace kestrova {
namespace {

// Connection queues, the main sequence and the background sequence use one
// registry at once; run under the thread sanitizer this checks the locking.
TEST(PairingThreads, ConcurrentRequestsDecisionsAndCheckIns) {
  std::string root = (std::filesystem::temp_directory_path() / "access-XXXXXX").string();
  ASSERT_NE(mkdtemp(root.data()), nullptr);
  std::atomic<int> answered{0};
  std::atomic<int> wrongAnswers{0};
  std::atomic<int> changes{0};
  {
    auto main = std::make_shared<ThreadSequence>("main");
    auto background = std::make_shared<ThreadSequence>("background");
    auto pairing = Pairing::create(root, main, background, systemClock());
    pairing->onDevicesChanged = [&] { ++changes; };
    pairing->onlineTokens = [] { return std::vector<std::string>{}; };
    pairing->load();
    const std::string owner = pairing->ownerToken();

    std::vector<std::thread> queues;
    for (int q = 0; q < 4; ++q) {
      queues.emplace_back([&, q] {
        for (int i = 0; i < 20; ++i) {
          // Each thread has its own address, since a request from the same one would replace
          // another thread's and end its wait with Gone. A submission may still be refused when
          // newCode changes the code in between, hence the check below.
          auto result = pairing->submit(pairing->code(), "guest " + std::to_string(q),
                                        PeerAddress::ipv4({10, 0, 0, std::uint8_t(q + 1)}));
          if (auto* id = std::get_if<std::string>(&result)) {
            pairing->wait(*id, std::chrono::hours(1), [&](const Outcome& o) {
              ++answered;
              if (o.kind != Outcome::Kind::Allowed) ++wrongAnswers;
            });
            pairing->decide(*id, true, false);
          }
          if (auto renew = pairing->submitRenew(owner)) pairing->decide(*renew, i % 2 == 0, false);
          pairing->markVerified(owner);
          pairing->listJSON(owner);
          pairing->pendingRequests();
          if (q == 0) pairing->newCode();
        }
      });
    }
    for (auto& t : queues) t.join();
    EXPECT_TRUE(pairing->tokenOK(owner));
    // Less one for the owner link made by load; each allowed guest adds one device and one answer.
    EXPECT_EQ(static_cast<int>(pairing->list().size()) - 1, answered.load());
  }
  EXPECT_EQ(wrongAnswers.load(), 0);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kestrova
