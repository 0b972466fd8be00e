// The coalescing input queue under arbitrary runs of pushes, applies and a
// close, with small limits so that every bound is reached. Checked against a
// plain list of what the queue said it did: items come out in that order,
// and the pending counts never pass the limits.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "control/input_queue.h"

namespace {

using namespace kestrova;

// Runs one task at a time when told, so applies interleave with pushes.
class StepSequence final : public Sequence {
 public:
  void post(Task t) override { ready.push_back(std::move(t)); }
  DelayedTask postDelayed(Duration, Task t) override {
    post(std::move(t));
    return {};
  }
  bool isCurrent() const override { return true; }
  void step() {
    if (ready.empty()) return;
    Task t = std::move(ready.front());
    ready.pop_front();
    t();
  }
  std::deque<Task> ready;
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const InputLimits limits{.textBytes = 64, .keys = 8, .bytes = 200};
  auto sequence = std::make_shared<StepSequence>();
  std::vector<std::int64_t> applied;
  auto queue = InputQueue::create(
      sequence,
      [&](InputItem& item) {
        const auto* tag = item.message.if_contains("n");
        applied.push_back(tag && tag->is_int64() ? tag->get_int64() : -1);
      },
      limits);
  std::deque<std::int64_t> expected;  // what waits, by the queue's own answers
  std::int64_t serial = 0;

  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t op = data[i] % 8;
    const std::uint8_t arg = i + 1 < size ? data[++i] : 0;
    const auto before = queue->pending();
    if (op <= 3) {
      static const char* const types[] = {"move", "hover", "key", "click"};
      static const InputItem::Kind kinds[] = {InputItem::Kind::Motion, InputItem::Kind::Motion,
                                              InputItem::Kind::Key, InputItem::Kind::Other};
      InputItem item;
      item.kind = kinds[op];
      item.type = types[op];
      item.bytes = arg;
      item.message["n"] = ++serial;
      switch (queue->push(std::move(item))) {
        case InputQueue::Pushed::Queued:
          expected.push_back(serial);
          break;
        case InputQueue::Pushed::Coalesced:
          check(!expected.empty() && before.items > 0);
          expected.back() = serial;
          break;
        case InputQueue::Pushed::Dropped:
          break;
      }
    } else if (op == 4) {
      std::string text;
      for (std::uint8_t k = 0; k < arg % 24 && i + 1 < size; ++k) {
        const char c = static_cast<char>(data[++i]);
        text += c == 0 ? '\n' : c;
      }
      const auto pieces = typingPieces(text);
      if (queue->pushText(pieces) == InputQueue::Pushed::Queued) {
        // Pieces carry no message, hence no tag.
        for (std::size_t k = 0; k < pieces.size(); ++k) expected.push_back(-1);
      }
    } else if (op == 5) {
      queue->pushRelease();
      if (queue->pending().items > before.items) expected.push_back(-1);
    } else if (op == 6 || (op == 7 && arg != 0xFF)) {
      for (int k = 0; k <= arg % 4; ++k) sequence->step();
    } else {
      queue->close();
      expected.clear();
    }
    const auto now = queue->pending();
    check(now.textBytes <= limits.textBytes && now.keys <= limits.keys &&
          now.bytes <= limits.bytes);
    // Everything applied so far came out in the order it was accepted.
    while (!applied.empty()) {
      check(!expected.empty() && expected.front() == applied.front());
      expected.pop_front();
      applied.erase(applied.begin());
    }
    check(now.items == expected.size());
  }
  while (!sequence->ready.empty()) sequence->step();
  for (std::int64_t tag : applied) {
    check(!expected.empty() && expected.front() == tag);
    expected.pop_front();
  }
  check(expected.empty());
  return 0;
}
