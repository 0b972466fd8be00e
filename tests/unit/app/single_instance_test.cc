#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

using Outcome = InstanceClaim::Outcome;

TEST(SingleInstance, ClaimTellsAnotherCopyFromAnUnopenableLockFile) {
  test::TempFolder temp;

  // The folder is made with its parents; a later claim meets the lock held.
  std::string folder = temp.path() + "/data/Velmorin";
  InstanceClaim first = claimSingleInstance(folder);
  EXPECT_EQ(first.outcome, Outcome::Claimed) << first.error;
  EXPECT_EQ(first.lockPath, folder + "/lock");
  auto lockText = [&] {
    std::ifstream in(folder + "/lock");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(lockText(), std::to_string(getpid()) + "\n") << "the lock file names the copy";
  InstanceClaim again = claimSingleInstance(folder);
  EXPECT_EQ(again.outcome, Outcome::HeldByAnotherCopy);
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(lockText(), std::to_string(getpid()) + "\n") << "a second copy leaves it alone";

  // Another open of the file holding the lock, as a running copy does.
  std::string other = temp.path() + "/other";
  std::filesystem::create_directories(other);
  int held = ::open((other + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(claimSingleInstance(other).outcome, Outcome::HeldByAnotherCopy);
  ::close(held);

  // A regular file where the support folder should be: nothing can be opened.
  std::ofstream(temp.path() + "/blocked") << "not a folder";
  InstanceClaim blocked = claimSingleInstance(temp.path() + "/blocked/Velmorin");
  EXPECT_EQ(blocked.outcome, Outcome::CannotOpen);
  EXPECT_EQ(blocked.lockPath, temp.path() + "/blocked/Velmorin/lock");
  EXPECT_EQ(blocked.error, "Not a directory");
}

}  // namespace
}  // namespace kestrova
