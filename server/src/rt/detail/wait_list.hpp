// Internal to rt: the queue of waiters that a primitive keeps under its own lock, and the list of
// wake-ups that it makes once that lock is released.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "rt/detail/waker.hpp"

namespace korvane::rt::detail {

// Wake-ups collected under a primitive's lock and made when this list is destroyed. Declare it
// before the lock guard, so that the lock is released first: a wake-up never runs under a lock.
class WakeList {
 public:
  WakeList() = default;
  WakeList(const WakeList&) = delete;
  WakeList& operator=(const WakeList&) = delete;
  // The wake-ups move along; the list left behind is empty.
  WakeList(WakeList&& other) noexcept : first_(std::move(other.first_)), rest_(std::move(other.rest_)) {
    other.first_.reset();
    other.rest_.clear();
  }
  WakeList& operator=(WakeList&&) = delete;
  ~WakeList() { wake_all(); }

  std::size_t size() const { return (first_ ? 1 : 0) + rest_.size(); }

  // Makes every wake-up now; the list is empty afterwards.
  void wake_all() {
    if (first_) std::exchange(first_, nullptr)->wake();
    for (auto& waker : rest_) waker->wake();
    rest_.clear();
  }

  // wake_all, each resumption deferred as a continuation of the running handler
  // (Waker::wake_as_continuation).
  void wake_all_as_continuation() {
    if (first_) std::exchange(first_, nullptr)->wake_as_continuation();
    for (auto& waker : rest_) waker->wake_as_continuation();
    rest_.clear();
  }

  // Lets go of every wake-up without making it (the io_context that would run them is gone).
  void forget() {
    first_.reset();
    rest_.clear();
  }

  void add(std::shared_ptr<Waker> waker) {
    if (!waker) return;
    if (!first_) {
      first_ = std::move(waker);
    } else {
      rest_.push_back(std::move(waker));
    }
  }

 private:
  std::shared_ptr<Waker> first_;  // the common case, one wake-up, allocates nothing
  std::vector<std::shared_ptr<Waker>> rest_;
};

// One waiter in a primitive's queue. Owned by the waiting branch (on the heap, so that the
// branch may move); linked and unlinked only under the primitive's lock.
struct WaitNode {
  WaitNode* prev = nullptr;
  WaitNode* next = nullptr;
  bool linked = false;
  std::shared_ptr<Waker> waker;
};

// An intrusive first-in-first-out list of nodes of type Node (derived from WaitNode). Not
// thread-safe: its owner's lock guards it.
template <class Node>
class WaitList {
 public:
  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  bool empty() const { return head_ == nullptr; }
  Node* front() const { return static_cast<Node*>(head_); }

  void push_back(Node& node) {
    node.prev = tail_;
    node.next = nullptr;
    node.linked = true;
    if (tail_) {
      tail_->next = &node;
    } else {
      head_ = &node;
    }
    tail_ = &node;
  }

  void remove(Node& node) {
    if (!node.linked) return;
    if (node.prev) {
      node.prev->next = node.next;
    } else {
      head_ = node.next;
    }
    if (node.next) {
      node.next->prev = node.prev;
    } else {
      tail_ = node.prev;
    }
    node.prev = node.next = nullptr;
    node.linked = false;
  }

  Node* pop_front() {
    Node* node = front();
    if (node) remove(*node);
    return node;
  }

  // Empties the list, handing every waiter's waker to `wakes`.
  void wake_all(WakeList& wakes) {
    while (Node* node = pop_front()) wakes.add(std::move(node->waker));
  }

 private:
  WaitNode* head_ = nullptr;
  WaitNode* tail_ = nullptr;
};

}  // namespace korvane::rt::detail
