#pragma once

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace kestrova {

// What claiming the single-instance lock found. Another copy holding it is
// the normal second launch; a lock file that cannot be opened (an unwritable
// or misplaced support folder) is a fault the user must hear about.
struct InstanceClaim {
  enum class Outcome { Claimed, HeldByAnotherCopy, CannotOpen };
  Outcome outcome = Outcome::CannotOpen;
  std::string lockPath;
  std::string error;  // why the file could not be opened or locked
};

// Creates `folder` (with parents) and takes an exclusive, non-blocking
// advisory lock on its file "lock". When claimed, the descriptor stays open
// for the life of the process, and the file holds this process's pid.
InstanceClaim claimSingleInstance(const std::string& folder);

// Asks the running copy to bring its window forward, through the local socket
// "show" in `folder`. Returns without waiting for an answer.
void askRunningCopyToShow(const std::string& folder);

// Listens on the local socket "show" in `folder` and calls `onShow` on the
// main thread for every request. Only the lock holder calls this, so a
// socket file left behind by a crash is removed first.
class ShowListener {
 public:
  ShowListener(const std::string& folder, std::function<void()> onShow);
  ~ShowListener();
  bool listening() const;

 private:
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace kestrova
