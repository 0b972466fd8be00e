/*
 * Holds input between the threads that push it and the one sequence that applies it. Pushing
 * checks the limits, appends and posts a task only if none is scheduled; that task applies one
 * item and posts the next until the queue is empty. The items, their running totals and the flags
 * change together under one mutex, while logging, posting and applying happen outside it.
 */
#include "control/input_queue.h"

#include "base/log.h"

namespace kestrova {

std::shared_ptr<InputQueue> InputQueue::create(std::shared_ptr<Sequence> consumer,
                                               std::function<void(InputItem&)> apply,
                                               InputLimits limits) {
  return std::shared_ptr<InputQueue>(new InputQueue(std::move(consumer), std::move(apply), limits));
}

InputQueue::InputQueue(std::shared_ptr<Sequence> consumer, std::function<void(InputItem&)> apply,
                       InputLimits limits)
    : consumer_(std::move(consumer)), apply_(std::move(apply)), limits_(limits) {}

// A line break or tab is one byte of the text it came from.
std::size_t InputQueue::textWeight(const TypingPiece& piece) {
  return piece.kind == TypingPiece::Kind::Text ? piece.text.size() : 1;
}

InputQueue::Pushed InputQueue::push(InputItem item) {
  if (item.kind == InputItem::Kind::Release) {
    pushRelease();
    return Pushed::Queued;
  }
  if (item.kind == InputItem::Kind::Text) return pushText({std::move(item.piece)});
  const char* refused = nullptr;
  bool mustWake = false;
  Pushed result = Pushed::Queued;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return Pushed::Dropped;
    InputItem* last = items_.empty() ? nullptr : &items_.back();
    // Only the item directly before can be replaced. In "move", "down", "move" both motions stay,
    // so the button still goes down at the right point in the sequence.
    const bool replaces = item.kind == InputItem::Kind::Motion && last &&
                          last->kind == InputItem::Kind::Motion && last->type == item.type;
    // The replaced item's size is taken off first: with 1000 bytes waiting, a last item of 80 and
    // a new one of 100, the total is 1020.
    const std::size_t bytes = pending_.bytes - (replaces ? last->bytes : 0) + item.bytes;
    if (bytes > limits_.bytes) {
      refused = "pointer messages";
    } else if (item.kind == InputItem::Kind::Key && pending_.keys + 1 > limits_.keys) {
      refused = "key messages";
    }
    if (refused) {
      result = Pushed::Dropped;
      if (dropLogged_) refused = nullptr;
      dropLogged_ = true;
    } else if (replaces) {
      // No wake is needed, since a waiting item means a task is already scheduled.
      pending_.bytes = bytes;
      *last = std::move(item);
      result = Pushed::Coalesced;
    } else {
      mustWake = append(std::move(item));
    }
  }
  if (refused) dropped(refused);
  if (mustWake) wake();
  return result;
}

InputQueue::Pushed InputQueue::pushText(std::vector<TypingPiece> pieces) {
  std::size_t weight = 0;
  for (const auto& piece : pieces) weight += textWeight(piece);
  bool mustWake = false;
  bool refused = false;
  bool logDrop = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return Pushed::Dropped;
    refused = pending_.textBytes + weight > limits_.textBytes;
    if (refused) {
      logDrop = !dropLogged_;
      dropLogged_ = true;
    } else {
      // The pieces go in under one lock, so no other input can land between them.
      for (auto& piece : pieces) {
        InputItem item;
        item.kind = InputItem::Kind::Text;
        item.piece = std::move(piece);
        // `append` must stand left of the `||`; on the right it would be skipped once `mustWake`
        // is true, and the remaining pieces would be lost.
        mustWake = append(std::move(item)) || mustWake;
      }
    }
  }
  if (logDrop) dropped("text");
  if (mustWake) wake();
  return refused ? Pushed::Dropped : Pushed::Queued;
}

void InputQueue::pushRelease() {
  bool mustWake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // A release further back doesn't count, as input queued after it may hold keys again.
    if (!items_.empty() && items_.back().kind == InputItem::Kind::Release) return;
    InputItem item;
    item.kind = InputItem::Kind::Release;
    mustWake = append(std::move(item));
  }
  if (mustWake) wake();
}

bool InputQueue::append(InputItem item) {
  ++pending_.items;
  switch (item.kind) {
    case InputItem::Kind::Text:
      pending_.textBytes += textWeight(item.piece);
      break;
    case InputItem::Kind::Key:
      ++pending_.keys;
      pending_.bytes += item.bytes;
      break;
    default:
      pending_.bytes += item.bytes;
  }
  items_.push_back(std::move(item));
  if (scheduled_) return false;
  scheduled_ = true;
  return true;
}

void InputQueue::wake() {
  consumer_->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->applyNext();
  });
}

void InputQueue::applyNext() {
  InputItem item;
  {
    std::lock_guard lock(mutex_);
    // `close` can empty the queue after this task was posted.
    if (items_.empty()) {
      scheduled_ = false;
      return;
    }
    item = std::move(items_.front());
    items_.pop_front();
    --pending_.items;
    switch (item.kind) {
      case InputItem::Kind::Text:
        pending_.textBytes -= textWeight(item.piece);
        break;
      case InputItem::Kind::Key:
        --pending_.keys;
        pending_.bytes -= item.bytes;
        break;
      default:
        pending_.bytes -= item.bytes;
    }
    // The flood is over: the next one is worth a line again.
    if (items_.empty()) dropLogged_ = false;
  }
  // Applying can block for a while, so the lock is free and pushes go on. `scheduled_` stays true
  // meanwhile, so they post no second task; the check below picks up what they added.
  apply_(item);
  {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
      scheduled_ = false;
      return;
    }
  }
  wake();
}

void InputQueue::close() {
  std::lock_guard lock(mutex_);
  // `scheduled_` is left alone: a task still on its way finds the queue empty and resets it.
  closed_ = true;
  items_.clear();
  pending_ = {};
}

InputQueue::Pending InputQueue::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

void InputQueue::dropped(const char* what) {
  logCapture(std::string("input is arriving faster than it can be applied: dropping ") + what +
             " until it catches up");
}

}  // namespace kestrova
