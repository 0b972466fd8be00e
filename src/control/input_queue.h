#pragma once

#include <boost/json/object.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/sequence.h"
#include "control/typing_pieces.h"

namespace kestrova {

// One viewer input message waiting to be applied.
struct InputItem {
  enum class Kind {
    Motion,   // "move", "hover", "mdrag": only the last of a run matters
    Key,      // "key", "combo", "kd", "ku", "press"
    Text,     // one piece of a "text" message
    Release,  // let go of every held key and button
    Other,    // clicks, buttons, scrolls
  };
  Kind kind = Kind::Other;
  std::string type;  // the message's "t"; empty for Text and Release
  boost::json::object message;
  TypingPiece piece;  // Text only
  // What the item counts against the byte limit: the message's size as it
  // arrived. Text counts against the text limit by its pieces instead.
  std::size_t bytes = 0;
};

// How much viewers' input may wait to be applied.
struct InputLimits {
  std::size_t textBytes = 64 * 1024;  // of text waiting to be typed
  std::size_t keys = 1000;            // key messages waiting
  std::size_t bytes = 256 * 1024;     // of every other message waiting, as it arrived
};

// Viewers' input on its way from the connections to the sequence that
// applies it, where pressing keys takes time. Messages that arrive faster
// than they are applied wait here in arrival order, bounded: a motion
// replaces the same motion waiting right before it, and beyond the limits
// further messages are dropped (logged once until the queue runs empty).
// A release is never dropped.
//
// `push…`, `close` and `pending` may be called from any sequence; `apply`
// runs on `consumer`, one item per task, so that other work on it (and a
// stop) gets between items.
class InputQueue : public std::enable_shared_from_this<InputQueue> {
 public:
  struct Pending {
    std::size_t items = 0;
    std::size_t textBytes = 0;
    std::size_t keys = 0;
    std::size_t bytes = 0;
  };
  enum class Pushed { Queued, Coalesced, Dropped };

  static std::shared_ptr<InputQueue> create(std::shared_ptr<Sequence> consumer,
                                            std::function<void(InputItem&)> apply,
                                            InputLimits limits = {});

  Pushed push(InputItem item);
  // A text's pieces, all of them or, past the text limit, none.
  Pushed pushText(std::vector<TypingPiece> pieces);
  // Queues a release unless one is already waiting last.
  void pushRelease();
  // Drops what waits and refuses what comes later.
  void close();
  Pending pending() const;

 private:
  InputQueue(std::shared_ptr<Sequence> consumer, std::function<void(InputItem&)> apply,
             InputLimits limits);
  static std::size_t textWeight(const TypingPiece& piece);
  // Under the lock: appends `item` and says whether the consumer must be woken.
  bool append(InputItem item);
  void wake();
  void applyNext();
  void dropped(const char* what);

  const std::shared_ptr<Sequence> consumer_;
  const std::function<void(InputItem&)> apply_;
  const InputLimits limits_;

  mutable std::mutex mutex_;
  std::deque<InputItem> items_;
  Pending pending_;
  bool scheduled_ = false;  // a task of `consumer_` will take the next item
  bool closed_ = false;
  bool dropLogged_ = false;
};

}  // namespace kestrova
