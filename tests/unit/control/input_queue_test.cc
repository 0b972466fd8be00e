/*
 * Pushes items into an InputQueue and compares what comes out with what went in. A push reports
 * Queued, Coalesced or Dropped at once, but the apply callback runs only when the hand-driven
 * consumer sequence is run. That callback turns each item into a short word and appends it to
 * applied, so order and merging can be checked as lists of strings. A test calls make() before it
 * uses the queue, then pushes, then calls drain().
 */
#include "control/input_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_clock.h"
#include "tests/support/manual_sequence.h"
#include "tests/support/recording_log.h"

namespace kestrova {
namespace {

using Kind = InputItem::Kind;
using Pushed = InputQueue::Pushed;

// "move:3" is a Motion of type "move" tagged 3; "text:abc" a piece of text.
InputItem item(const std::string& word, std::size_t bytes = 10) {
  // A word without a colon, such as "release", becomes the type whole, since substr accepts npos
  // as its length, and its tag stays empty.
  const auto colon = word.find(':');
  const std::string type = word.substr(0, colon);
  const std::string tag = colon == std::string::npos ? "" : word.substr(colon + 1);
  InputItem result;
  result.type = type;
  result.bytes = bytes;
  result.message["tag"] = tag;
  // Only these three types are motions and may be merged. "click" falls through to Other, which
  // keeps its order and counts against the byte limit.
  if (type == "move" || type == "hover" || type == "mdrag")
    result.kind = Kind::Motion;
  else if (type == "key" || type == "combo")
    result.kind = Kind::Key;
  else if (type == "release")
    result.kind = Kind::Release;
  else
    result.kind = Kind::Other;
  return result;
}

class InputQueueTest : public ::testing::Test {
 protected:
  void make(InputLimits limits = {}) {
    queue = InputQueue::create(
        consumer, [this](InputItem& i) { applied.push_back(word(i)); }, limits);
  }
  // Reverses item() for the callback. Text and release return before the default branch because
  // at("tag") throws on a message without a tag, and pushText() and pushRelease() do not go
  // through item().
  static std::string word(const InputItem& i) {
    switch (i.kind) {
      case Kind::Text:
        return i.piece.kind == TypingPiece::Kind::Return ? "return" : "text:" + i.piece.text;
      case Kind::Release:
        return "release";
      default:
        return i.type + ":" + std::string(i.message.at("tag").as_string());
    }
  }
  // Clears applied first, so the result holds only what this run applied and a test can drain
  // several times.
  std::vector<std::string> drain() {
    applied.clear();
    consumer->runUntilIdle();
    return applied;
  }

  test::FakeClock clock;
  // Built from clock, so clock must stay declared above it: members are initialised in declaration
  // order.
  std::shared_ptr<test::ManualSequence> consumer = std::make_shared<test::ManualSequence>(clock);
  std::shared_ptr<InputQueue> queue;
  std::vector<std::string> applied;
};

TEST_F(InputQueueTest, MotionsCoalesceWhileEverythingElseKeepsItsOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> pushed;
    std::vector<std::string> applied;
  };
  // A motion replaces only the last waiting item, and only one of its own type. In the third row
  // move:3 follows hover:2 and is queued, while mdrag:5 follows mdrag:4 and takes its place.
  const std::vector<Case> cases = {
      {"a run of moves keeps its last", {"move:1", "move:2", "move:3"}, {"move:3"}},
      {"a click between moves splits the run",
       {"move:1", "move:2", "click:a", "move:3", "move:4"},
       {"move:2", "click:a", "move:4"}},
      {"different motions do not replace each other",
       {"move:1", "hover:2", "move:3", "mdrag:4", "mdrag:5"},
       {"move:1", "hover:2", "move:3", "mdrag:5"}},
      {"keys and clicks are never merged",
       {"key:1", "key:1", "click:a", "click:a", "combo:2"},
       {"key:1", "key:1", "click:a", "click:a", "combo:2"}},
      {"releases in a row are one",
       {"key:1", "release", "release", "move:1", "release"},
       {"key:1", "release", "move:1", "release"}},
  };
  for (const auto& c : cases) {
    make();
    for (const auto& w : c.pushed) queue->push(item(w));
    EXPECT_EQ(drain(), c.applied) << c.name;
    EXPECT_EQ(queue->pending().items, 0u) << c.name;
  }
}

TEST_F(InputQueueTest, AMoveAlreadyTakenIsNotReplaced) {
  make();
  queue->push(item("move:1"));
  EXPECT_EQ(drain(), std::vector<std::string>{"move:1"});
  EXPECT_EQ(queue->push(item("move:2")), Pushed::Queued);
  EXPECT_EQ(queue->push(item("move:3")), Pushed::Coalesced);
  EXPECT_EQ(drain(), std::vector<std::string>{"move:3"});
}

TEST_F(InputQueueTest, OneItemPerTaskSoOtherWorkGetsBetween) {
  make();
  for (const char* w : {"click:1", "click:2", "click:3"}) queue->push(item(w));
  // Three pushes leave one posted task, so a long queue does not fill the consumer's sequence.
  EXPECT_EQ(consumer->pendingCount(), 1u);
  std::vector<std::string> seen;
  queue = InputQueue::create(consumer, [&](InputItem& i) {
    seen.push_back(word(i));
    // Work posted while an item is applied runs before the next item.
    consumer->post([&] { seen.push_back("other"); });
  });
  for (const char* w : {"click:1", "click:2"}) queue->push(item(w));
  consumer->runUntilIdle();
  // This order needs the queue to post its next task after the callback returns; posted earlier,
  // click:2 would run before "other".
  EXPECT_EQ(seen, (std::vector<std::string>{"click:1", "other", "click:2", "other"}));
}

TEST_F(InputQueueTest, BeyondItsLimitsInputIsDroppedAndLoggedOncePerFlood) {
  auto log = std::make_shared<test::RecordingLog>();
  setLogSink(log);
  // The three limits are counted apart. The keys below weigh one byte each, so their count stops
  // them, and 10 bytes of text later leave room for a 95-byte click under the limit of 100.
  make({.textBytes = 10, .keys = 3, .bytes = 100});

  // Key messages: three wait, the rest are dropped; one line for the flood.
  std::vector<Pushed> results;
  for (int i = 0; i < 6; ++i) results.push_back(queue->push(item("key:" + std::to_string(i), 1)));
  EXPECT_EQ(results, (std::vector<Pushed>{Pushed::Queued, Pushed::Queued, Pushed::Queued,
                                          Pushed::Dropped, Pushed::Dropped, Pushed::Dropped}));
  EXPECT_EQ(log->lines().size(), 1u);
  EXPECT_EQ(drain(), (std::vector<std::string>{"key:0", "key:1", "key:2"}));

  // Text goes whole or not at all: 8 bytes wait, 5 more would pass 10.
  EXPECT_EQ(queue->pushText(typingPieces("abcdefg\n")), Pushed::Queued);
  EXPECT_EQ(queue->pushText(typingPieces("hijkl")), Pushed::Dropped);
  // 8 + 2 reaches 10 exactly, which is still allowed, and shows that the refused text left nothing
  // behind.
  EXPECT_EQ(queue->pushText(typingPieces("mn")), Pushed::Queued);
  EXPECT_EQ(log->lines().size(), 2u);  // a new flood after the queue ran empty
  EXPECT_EQ(queue->pending().textBytes, 10u);

  // Other messages by their bytes; a release is never dropped.
  EXPECT_EQ(queue->push(item("click:big", 95)), Pushed::Queued);
  EXPECT_EQ(queue->push(item("click:more", 10)), Pushed::Dropped);
  EXPECT_EQ(queue->push(item("move:1", 5)), Pushed::Queued);
  // The replacement is weighed without the move it replaces: 95 + 6 is 101 and is refused, leaving
  // move:1 waiting, while 95 + 4 is 99 and fits.
  EXPECT_EQ(queue->push(item("move:2", 6)), Pushed::Dropped);  // would not fit in its place
  EXPECT_EQ(queue->push(item("move:3", 4)), Pushed::Coalesced);
  queue->pushRelease();
  // Still two lines: the queue has not run empty since "hijkl" was dropped, so these drops belong
  // to the same flood.
  EXPECT_EQ(log->lines().size(), 2u);
  EXPECT_EQ(drain(), (std::vector<std::string>{"text:abcdefg", "return", "text:mn", "click:big",
                                               "move:3", "release"}));
  EXPECT_EQ(queue->pending().bytes, 0u);
  EXPECT_EQ(queue->pending().textBytes, 0u);
  for (const auto& line : log->lines()) EXPECT_EQ(line.find("abc"), std::string::npos) << line;
  setLogSink(nullptr);
}

TEST_F(InputQueueTest, CloseDropsWhatWaitsAndRefusesMore) {
  make();
  queue->push(item("click:1"));
  queue->pushText(typingPieces("secret"));
  queue->close();
  EXPECT_EQ(queue->push(item("click:2")), Pushed::Dropped);
  EXPECT_EQ(queue->pushText(typingPieces("x")), Pushed::Dropped);
  queue->pushRelease();
  // Runs whatever the pushes posted before close(); none of it may reach the callback.
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(queue->pending().items, 0u);
}

}  // namespace
}  // namespace kestrova
