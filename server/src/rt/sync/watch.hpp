// Watched values: the latest of a value that changes (settings, health, stop and state
// signals), seen by any number of receivers that can wait for the next change. Only the
// latest value is kept; changes made while a receiver is busy are seen as one. A send with no
// receiver left stores nothing. watch<void> carries no value, only the change.
//
// A relayed channel (relayed_channel) is for a publisher with many receivers whose own thread
// must not pay for waking them all: a send wakes only the first waiting receiver, and that
// receiver's wait, when it next runs (on the receiver's executor) or is dropped, wakes every
// other receiver then waiting. Sends made before the relay has run wake nobody more; the
// relay wakes whoever waits by then, so no change is missed. The last sender's drop wakes
// every waiter itself. A relay waits for the first receiver's executor, so the receivers of a
// relayed channel should share one runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "rt/awaitable.hpp"
#include "rt/tasks/branch.hpp"
#include "rt/channel_error.hpp"
#include "rt/detail/value_of.hpp"
#include "rt/detail/wait_list.hpp"

namespace korvane::rt::watch {

namespace detail {

template <class T>
using Stored = rt::detail::ValueOf<T>;

template <class T>
struct Shared {
  Shared(Stored<T> initial, bool relay) : value(std::move(initial)), relayed(relay) {}

  // Under the lock: the wake-ups of a stored change.
  void wake_for_change(rt::detail::WakeList& wakes) {
    if (!relayed) {
      waiters.wake_all(wakes);
      return;
    }
    if (relay_carrier != nullptr) return;  // a relay is under way and wakes whoever waits when it runs
    rt::detail::WaitNode* first = waiters.pop_front();
    if (first == nullptr) return;
    if (!waiters.empty()) relay_carrier = first;
    wakes.add(std::move(first->waker));
  }

  // Under the lock, from the wait of `node`: when it carries the relay, the other waiters' wake-ups.
  void pass_relay(const rt::detail::WaitNode* node, rt::detail::WakeList& wakes) {
    if (node == nullptr || relay_carrier != node) return;
    relay_carrier = nullptr;
    waiters.wake_all(wakes);
  }

  mutable std::mutex mutex;
  Stored<T> value;
  std::uint64_t version = 0;  // advanced by every stored send
  std::size_t senders = 1;
  std::size_t receivers = 1;
  rt::detail::WaitList<rt::detail::WaitNode> waiters;  // receivers waiting for a change
  const bool relayed;
  const rt::detail::WaitNode* relay_carrier = nullptr;  // woken alone; owes the other waiters their wake-up
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(detail::Stored<T> initial);
template <class T>
std::pair<Sender<T>, Receiver<T>> relayed_channel(detail::Stored<T> initial);

// A sending handle; copies share the channel, which closes when the last one is dropped.
template <class T>
class Sender {
  using Shared = detail::Shared<T>;

 public:
  Sender(const Sender& other) : shared_(other.shared_) {
    std::lock_guard lock{shared_->mutex};
    ++shared_->senders;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() {
    if (!shared_) return;
    rt::detail::WakeList wakes;
    std::lock_guard lock{shared_->mutex};
    if (--shared_->senders == 0) shared_->waiters.wake_all(wakes);
  }

  // Stores the value as the latest and wakes every waiting receiver (in a relayed channel, one
  // of them, which wakes the rest). With no receiver left it stores nothing and answers false.
  template <class U = T>
    requires(!std::is_void_v<U>)
  bool send(std::type_identity_t<U> value) {
    return store(std::move(value));
  }

  // watch<void>: signals a change.
  template <class U = T>
    requires std::is_void_v<U>
  bool send() {
    return store(std::monostate{});
  }

  // A copy of the latest value.
  template <class U = T>
    requires(!std::is_void_v<U>)
  U borrow() const {
    std::lock_guard lock{shared_->mutex};
    return shared_->value;
  }

  std::size_t receiver_count() const {
    std::lock_guard lock{shared_->mutex};
    return shared_->receivers;
  }

  // True once no receiver is left.
  bool is_closed() const { return receiver_count() == 0; }

  // A new receiver that has seen the current value: it waits for the next change.
  Receiver<T> subscribe() const {
    std::lock_guard lock{shared_->mutex};
    ++shared_->receivers;
    return Receiver<T>{shared_, shared_->version};
  }

 private:
  friend std::pair<Sender, Receiver<T>> channel<T>(detail::Stored<T> initial);
  friend std::pair<Sender, Receiver<T>> relayed_channel<T>(detail::Stored<T> initial);
  explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  bool store(detail::Stored<T> value) {
    std::optional<detail::Stored<T>> old;  // destroyed after the lock is released
    rt::detail::WakeList wakes;
    std::lock_guard lock{shared_->mutex};
    if (shared_->receivers == 0) return false;
    old.emplace(std::exchange(shared_->value, std::move(value)));
    ++shared_->version;
    shared_->wake_for_change(wakes);
    return true;
  }

  std::shared_ptr<Shared> shared_;
};

// A receiving handle: it remembers which version it has seen. Copies start from the same
// version and count as receivers of their own.
template <class T>
class Receiver {
  using Shared = detail::Shared<T>;

 public:
  // The branch that waits for a change (see changed_branch).
  class ChangedBranch {
   public:
    using Output = std::expected<void, RecvError>;

    explicit ChangedBranch(Receiver& receiver) : receiver_(&receiver) {}
    ChangedBranch(ChangedBranch&&) noexcept = default;
    ChangedBranch& operator=(ChangedBranch&&) = delete;
    ~ChangedBranch() {
      if (!node_) return;
      auto& shared = *receiver_->shared_;
      rt::detail::WakeList wakes;
      std::lock_guard lock{shared.mutex};
      shared.waiters.remove(*node_);
      shared.pass_relay(node_.get(), wakes);
    }

    std::optional<Output> poll(rt::detail::PollContext& cx) {
      auto& shared = *receiver_->shared_;
      rt::detail::WakeList wakes;
      std::lock_guard lock{shared.mutex};
      shared.pass_relay(node_.get(), wakes);
      if (shared.version != receiver_->seen_) {
        receiver_->seen_ = shared.version;
        return Output{};
      }
      if (shared.senders == 0) return Output{std::unexpected(RecvError::Closed)};
      if (!node_) node_ = std::make_unique<rt::detail::WaitNode>();
      if (!node_->linked) shared.waiters.push_back(*node_);
      node_->waker = cx.waker();
      return std::nullopt;
    }

   private:
    Receiver* receiver_;  // the receiver must outlive the branch
    std::unique_ptr<rt::detail::WaitNode> node_;
  };

  Receiver(const Receiver& other) : shared_(other.shared_), seen_(other.seen_) {
    std::lock_guard lock{shared_->mutex};
    ++shared_->receivers;
  }
  Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)), seen_(other.seen_) {}
  Receiver& operator=(Receiver other) noexcept {
    std::swap(shared_, other.shared_);
    std::swap(seen_, other.seen_);
    return *this;
  }
  ~Receiver() {
    if (!shared_) return;
    std::lock_guard lock{shared_->mutex};
    --shared_->receivers;
  }

  // Waits until a value this receiver has not seen is stored, and marks it seen; Closed when
  // every sender is gone and nothing new is left.
  Awaitable<std::expected<void, RecvError>> changed() { return wait(changed_branch()); }
  ChangedBranch changed_branch() { return ChangedBranch{*this}; }

  // True when a value not yet seen is there; Closed when not and every sender is gone.
  [[nodiscard]] std::expected<bool, RecvError> has_changed() const {
    std::lock_guard lock{shared_->mutex};
    if (shared_->version != seen_) return true;
    if (shared_->senders == 0) return std::unexpected(RecvError::Closed);
    return false;
  }

  // A copy of the latest value, leaving it unseen.
  template <class U = T>
    requires(!std::is_void_v<U>)
  U borrow() const {
    std::lock_guard lock{shared_->mutex};
    return shared_->value;
  }

  // What `read` gives back from the latest value, read in place under the channel's lock and
  // leaving it unseen: for a part of a large value without a copy of the rest. `read` must not
  // touch the channel.
  template <class F, class U = T>
    requires(!std::is_void_v<U>)
  auto read_in_place(F&& read) const {
    std::lock_guard lock{shared_->mutex};
    const U& value = shared_->value;
    return std::forward<F>(read)(value);
  }

  // A copy of the latest value, marked seen.
  template <class U = T>
    requires(!std::is_void_v<U>)
  U borrow_and_update() {
    std::lock_guard lock{shared_->mutex};
    seen_ = shared_->version;
    return shared_->value;
  }

 private:
  friend class Sender<T>;
  friend std::pair<Sender<T>, Receiver> channel<T>(detail::Stored<T> initial);
  friend std::pair<Sender<T>, Receiver> relayed_channel<T>(detail::Stored<T> initial);
  Receiver(std::shared_ptr<Shared> shared, std::uint64_t seen) : shared_(std::move(shared)), seen_(seen) {}

  std::shared_ptr<Shared> shared_;
  std::uint64_t seen_;
};

// A channel holding `initial`, which its first receiver has already seen.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(detail::Stored<T> initial) {
  auto shared = std::make_shared<detail::Shared<T>>(std::move(initial), false);
  return {Sender<T>{shared}, Receiver<T>{shared, 0}};
}

// The same, with the wake-ups of a change relayed by the first waiting receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> relayed_channel(detail::Stored<T> initial) {
  auto shared = std::make_shared<detail::Shared<T>>(std::move(initial), true);
  return {Sender<T>{shared}, Receiver<T>{shared, 0}};
}

// watch<void>.
inline std::pair<Sender<void>, Receiver<void>> channel() { return channel<void>(std::monostate{}); }

}  // namespace korvane::rt::watch
