#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kestrova {

// Keeps the computer from sleeping while it sits idle (logind's inhibitor
// lock on Linux). Called on the main sequence; every `done` runs there too,
// exactly once, also when the answer comes late.
class SleepInhibitor {
 public:
  // One held lock. Destroying it releases the lock; the process's exit does
  // too.
  class Hold {
   public:
    virtual ~Hold() = default;
  };

  // What is asked for: logind's four Inhibit arguments.
  struct Request {
    std::string what;  // "idle:sleep"
    std::string who;
    std::string why;
    std::string mode;  // "block"
    bool operator==(const Request&) const = default;
  };

  // The lock, or why there is none (`problem` is then not empty).
  struct Reply {
    std::unique_ptr<Hold> hold;
    std::string problem;
  };

  virtual ~SleepInhibitor() = default;
  // Asks without waiting; the answer comes through `done`.
  virtual void request(const Request& request, std::function<void(Reply)> done) = 0;
};

}  // namespace kestrova
