// Multi-producer single-consumer queues between tasks and threads: bounded (a send waits for a
// free slot; try_send never waits; a slot can be reserved ahead) and unbounded (a send never
// waits). The receiver takes everything buffered before it reports the queue closed; dropping
// the receiver closes the queue, destroys what is buffered and wakes every waiting sender with
// Closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "rt/awaitable.hpp"
#include "rt/tasks/branch.hpp"
#include "rt/channel_error.hpp"
#include "rt/detail/permit_queue.hpp"
#include "rt/detail/wait_list.hpp"
#include "rt/fatal.hpp"
#include "rt/ring_queue.hpp"

namespace korvane::rt::mpsc {

enum class TrySendErrorKind { Full, Closed };

// Wake-ups a send has made due, carried out when this is destroyed.
using DeferredWakes = rt::detail::WakeList;

// Carries out the wake-ups: called on an io thread with two or more of them, in one job posted
// to the io threads, so that a task that has just queued a message for many receivers (a channel
// line for every member) pays for one hand-over instead of a thread wake-up per receiver and goes
// on while another thread wakes them; otherwise here, at once. Call it with no lock held.
void wake_from_io_job(DeferredWakes wakes);

// Carries out one wake-up as the continuation of the handler running on this io thread: the
// receiver resumes here once that handler returns, without a thread wake-up. For a sender about
// to finish its own work (a private message handed to its one recipient); two or more wake-ups
// go as wake_from_io_job sends them, and off an io thread they are made at once.
void wake_as_continuation(DeferredWakes wakes);

// A refused try_send: why, and the value, handed back untouched.
template <class T>
struct TrySendError {
  TrySendError(TrySendErrorKind k, T v) : kind(k), value(std::move(v)) {}
  TrySendErrorKind kind;
  T value;
};

// A send to a closed queue: the value, handed back untouched.
template <class T>
struct SendError {
  explicit SendError(T v) : value(std::move(v)) {}
  T value;
};

// reserve() on a closed queue.
enum class ReserveError { Closed };

inline std::string_view to_string(TrySendErrorKind kind) {
  switch (kind) {
    case TrySendErrorKind::Full: return "queue full";
    case TrySendErrorKind::Closed: return "queue closed";
  }
  return "send failed";
}

inline std::string_view to_string(ReserveError) { return "queue closed"; }

template <class T>
class Sender;
template <class T>
class UnboundedSender;
template <class T>
class Receiver;

namespace detail {

using rt::detail::PermitQueue;
using rt::detail::PermitWait;
using rt::detail::PollContext;
using rt::detail::WaitList;
using rt::detail::WaitNode;
using rt::detail::WakeList;

// The shared part of one queue. Lock order: none; values are destroyed and wake-ups made only
// after the lock is released.
template <class T>
struct Chan {
  explicit Chan(std::optional<std::size_t> capacity) : bounded(capacity.has_value()), slots(capacity.value_or(0)) {}

  // Closed for the receiver: nothing buffered and nothing more can come.
  bool drained_locked() const { return queue.empty() && (senders == 0 || (receiver_closed && permits == 0)); }

  // The next value (some value), closed and drained (some nullopt), or nothing yet (nullopt).
  std::optional<std::optional<T>> take_locked(WakeList& wakes) {
    if (!queue.empty()) {
      std::optional<T> value{std::move(queue.front())};
      queue.pop_front();
      if (bounded) slots.release(1, wakes);
      return value;
    }
    if (drained_locked()) return std::optional<T>{};
    return std::nullopt;
  }

  // Puts a value on the queue (the slot, if any, already taken) and wakes the receiver.
  void push_locked(T&& value, WakeList& wakes) {
    queue.push_back(std::move(value));
    wakes.add(std::move(receiver_waker));
  }

  const bool bounded;
  std::mutex mutex;
  RingQueue<T> queue;
  PermitQueue slots;             // free slots of a bounded queue
  std::size_t senders = 1;       // sender handles, those inside permits included
  std::size_t permits = 0;       // reserved slots not yet used
  bool receiver_closed = false;  // closed or dropped: only reserved slots may still send
  bool receiver_dropped = false;
  std::shared_ptr<rt::detail::Waker> receiver_waker;
  WaitList<WaitNode> closed_waiters;
};

// What every sender handle shares: counting, and the wait for the receiver to close.
template <class T>
class SenderBase {
 public:
  // The branch that completes once the receiver closed or was dropped.
  class ClosedBranch {
   public:
    using Output = std::monostate;

    explicit ClosedBranch(std::shared_ptr<Chan<T>> chan) : chan_(std::move(chan)) {}
    ClosedBranch(ClosedBranch&&) noexcept = default;
    ClosedBranch& operator=(ClosedBranch&&) = delete;
    ~ClosedBranch() {
      if (!chan_ || !node_) return;
      std::lock_guard lock{chan_->mutex};
      chan_->closed_waiters.remove(*node_);
    }

    // Registered and checked under one lock, so a close between the two is never missed.
    std::optional<Output> poll(PollContext& cx) {
      std::lock_guard lock{chan_->mutex};
      if (chan_->receiver_closed) return Output{};
      if (!node_) node_ = std::make_unique<WaitNode>();
      if (!node_->linked) chan_->closed_waiters.push_back(*node_);
      node_->waker = cx.waker();
      return std::nullopt;
    }

   private:
    std::shared_ptr<Chan<T>> chan_;
    std::unique_ptr<WaitNode> node_;
  };

  SenderBase(const SenderBase& other) : chan_(other.chan_) {
    std::lock_guard lock{chan_->mutex};
    ++chan_->senders;
  }
  SenderBase(SenderBase&& other) noexcept = default;
  SenderBase& operator=(SenderBase other) noexcept {
    std::swap(chan_, other.chan_);
    return *this;
  }
  ~SenderBase() {
    if (!chan_) return;
    WakeList wakes;
    std::lock_guard lock{chan_->mutex};
    if (--chan_->senders == 0) wakes.add(std::move(chan_->receiver_waker));
  }

  // The places not free: values waiting for the receiver plus reserved slots not yet used.
  std::size_t occupied_slots() const {
    std::lock_guard lock{chan_->mutex};
    return chan_->queue.size() + chan_->permits;
  }

  // True once the receiver closed or was dropped.
  bool is_closed() const {
    std::lock_guard lock{chan_->mutex};
    return chan_->receiver_closed;
  }

  // Waits until the receiver closes or is dropped.
  Awaitable<std::monostate> closed() const { return wait(closed_branch()); }
  ClosedBranch closed_branch() const { return ClosedBranch{chan_}; }

 protected:
  explicit SenderBase(std::shared_ptr<Chan<T>> chan) : chan_(std::move(chan)) {}

  std::shared_ptr<Chan<T>> chan_;
};

}  // namespace detail

// One reserved slot of a bounded queue: send() through it never waits and is never refused.
// Dropped unused, it frees the slot. Holds a sender of its own, so the queue stays open for the
// receiver while it exists.
template <class T>
class SendPermit {
 public:
  SendPermit(SendPermit&& other) noexcept : sender_(std::move(other.sender_)), used_(std::exchange(other.used_, true)) {}
  SendPermit& operator=(SendPermit&&) = delete;
  ~SendPermit() {
    if (used_) return;
    auto& chan = *sender_.chan_;
    rt::detail::WakeList wakes;
    std::lock_guard lock{chan.mutex};
    --chan.permits;
    chan.slots.release(1, wakes);
    if (chan.drained_locked()) wakes.add(std::move(chan.receiver_waker));
  }

  // Queues the value in the reserved slot. When the receiver is already gone the value is
  // destroyed instead.
  void send(T value) && {
    used_ = true;
    auto& chan = *sender_.chan_;
    std::optional<T> dropped;  // destroyed after the lock is released
    rt::detail::WakeList wakes;
    std::lock_guard lock{chan.mutex};
    --chan.permits;
    if (chan.receiver_dropped) {
      dropped.emplace(std::move(value));
      chan.slots.release(1, wakes);
      return;
    }
    chan.push_locked(std::move(value), wakes);
  }

 private:
  friend class Sender<T>;
  explicit SendPermit(Sender<T> sender) : sender_(std::move(sender)) {}

  Sender<T> sender_;
  bool used_ = false;
};

// The sending side of a bounded queue; copies share the queue. The receiver sees the queue
// closed once every sender (and every permit) is gone and the buffer is empty.
template <class T>
class Sender : public detail::SenderBase<T> {
  using Base = detail::SenderBase<T>;
  using Base::chan_;

 public:
  // The branch that reserves a slot (see reserve_branch).
  class ReserveBranch {
   public:
    using Output = std::expected<SendPermit<T>, ReserveError>;

    explicit ReserveBranch(const Sender& sender) : sender_(&sender), wait_(1) {}
    ReserveBranch(ReserveBranch&&) noexcept = default;
    ReserveBranch& operator=(ReserveBranch&&) = delete;
    ~ReserveBranch() {
      if (!wait_.is_queued()) return;
      auto& chan = *sender_->chan_;
      rt::detail::WakeList wakes;
      std::lock_guard lock{chan.mutex};
      wait_.withdraw(chan.slots, wakes);
    }

    std::optional<Output> poll(rt::detail::PollContext& cx) {
      auto& chan = *sender_->chan_;
      {
        std::lock_guard lock{chan.mutex};
        switch (wait_.poll(chan.slots, cx)) {
          case rt::detail::PermitQueue::Poll::Closed: return Output{std::unexpected(ReserveError::Closed)};
          case rt::detail::PermitQueue::Poll::Waiting: return std::nullopt;
          case rt::detail::PermitQueue::Poll::Granted: break;
        }
        ++chan.permits;
      }
      return Output{SendPermit<T>{*sender_}};
    }

   private:
    const Sender* sender_;  // the sender must outlive the branch
    rt::detail::PermitWait wait_;
  };

  // Puts the value on the queue if a slot is free and nobody waits ahead for one; never waits.
  // Refused with Full or Closed, the value is handed back.
  [[nodiscard]] std::expected<void, TrySendError<T>> try_send(T value) {
    DeferredWakes wakes;
    return try_send_waking_later(std::move(value), wakes);
  }

  // As try_send, with the receiver's wake-up left in `wakes`, which wakes it when destroyed: a
  // caller holding a lock of its own destroys `wakes` after releasing it, so that the receiver
  // neither costs that lock a system call nor wakes only to wait for it.
  [[nodiscard]] std::expected<void, TrySendError<T>> try_send_waking_later(T value, DeferredWakes& wakes) {
    std::lock_guard lock{chan_->mutex};
    if (chan_->receiver_closed) return std::unexpected(TrySendError<T>{TrySendErrorKind::Closed, std::move(value)});
    if (!chan_->slots.try_take(1)) return std::unexpected(TrySendError<T>{TrySendErrorKind::Full, std::move(value)});
    chan_->push_locked(std::move(value), wakes);
    return {};
  }

  // Takes a free slot for a later send when one is free and nobody waits ahead for one; never
  // waits. Refused with Full or Closed.
  [[nodiscard]] std::expected<SendPermit<T>, TrySendErrorKind> try_reserve() const {
    {
      std::lock_guard lock{chan_->mutex};
      if (chan_->receiver_closed) return std::unexpected(TrySendErrorKind::Closed);
      if (!chan_->slots.try_take(1)) return std::unexpected(TrySendErrorKind::Full);
      ++chan_->permits;
    }
    return SendPermit<T>{*this};
  }

  // Waits in line for a free slot, then queues the value; a closed queue hands it back. The
  // sender must outlive the wait; cancelling it drops the value.
  Awaitable<std::expected<void, SendError<T>>> send(T value) { return send_through(this, std::move(value)); }

  // Waits in line for a free slot and keeps it for a later send. Cancelling the wait takes
  // nothing; ReserveError::Closed when the receiver closes first.
  Awaitable<std::expected<SendPermit<T>, ReserveError>> reserve() const { return wait(reserve_branch()); }
  ReserveBranch reserve_branch() const { return ReserveBranch{*this}; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded(std::size_t capacity);
  friend class SendPermit<T>;

  explicit Sender(std::shared_ptr<detail::Chan<T>> chan) : Base(std::move(chan)) {}

  // A free slot is taken at once; only a full queue costs a wait in line.
  static Awaitable<std::expected<void, SendError<T>>> send_through(Sender* self, T value) {
    auto sent = self->try_send(std::move(value));
    if (sent) co_return std::expected<void, SendError<T>>{};
    auto& back = sent.error().value;
    if (sent.error().kind == TrySendErrorKind::Full) {
      auto permit = co_await self->reserve();
      if (permit) {
        std::move(*permit).send(std::move(back));
        co_return std::expected<void, SendError<T>>{};
      }
    }
    co_return std::unexpected(SendError<T>{std::move(back)});
  }
};

// The sending side of an unbounded queue; copies share the queue. Sending never waits.
template <class T>
class UnboundedSender : public detail::SenderBase<T> {
  using Base = detail::SenderBase<T>;
  using Base::chan_;

 public:
  // Queues the value; after the receiver closed, hands it back.
  [[nodiscard]] std::expected<void, SendError<T>> send(T value) {
    rt::detail::WakeList wakes;
    std::lock_guard lock{chan_->mutex};
    if (chan_->receiver_closed) return std::unexpected(SendError<T>{std::move(value)});
    chan_->push_locked(std::move(value), wakes);
    return {};
  }

 private:
  template <class U>
  friend std::pair<UnboundedSender<U>, Receiver<U>> unbounded();

  explicit UnboundedSender(std::shared_ptr<detail::Chan<T>> chan) : Base(std::move(chan)) {}
};

// The receiving side, of either kind of queue: one owner, moves but does not copy.
template <class T>
class Receiver {
 public:
  // The branch that takes the next value (see recv_branch): the value, or nullopt once the queue
  // is closed and empty.
  class RecvBranch {
   public:
    using Output = std::optional<T>;

    explicit RecvBranch(Receiver& receiver) : chan_(receiver.chan_.get()) {}
    RecvBranch(RecvBranch&& other) noexcept
        : chan_(other.chan_), registered_(std::exchange(other.registered_, nullptr)) {}
    RecvBranch& operator=(RecvBranch&&) = delete;
    ~RecvBranch() {
      if (!registered_) return;
      std::lock_guard lock{chan_->mutex};
      if (chan_->receiver_waker.get() == registered_) chan_->receiver_waker.reset();
    }

    std::optional<Output> poll(rt::detail::PollContext& cx) {
      rt::detail::WakeList wakes;
      std::lock_guard lock{chan_->mutex};
      if (auto taken = chan_->take_locked(wakes)) return taken;
      chan_->receiver_waker = cx.waker();
      registered_ = chan_->receiver_waker.get();
      return std::nullopt;
    }

   private:
    detail::Chan<T>* chan_;  // the receiver must outlive the branch
    const rt::detail::Waker* registered_ = nullptr;
  };

  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    Receiver gone{std::move(*this)};
    chan_ = std::move(other.chan_);
    return *this;
  }
  ~Receiver() { drop(); }

  // The next value, waiting for one; nullopt once every sender is gone (or the receiver closed
  // and every reserved slot is used or freed) and nothing is left. The receiver must outlive
  // the wait.
  Awaitable<std::optional<T>> recv() { return wait(recv_branch()); }
  RecvBranch recv_branch() { return RecvBranch{*this}; }

  // The next value without waiting: Empty while the queue is open, Closed once it is drained.
  [[nodiscard]] std::expected<T, TryRecvError> try_recv() {
    rt::detail::WakeList wakes;
    std::lock_guard lock{chan_->mutex};
    auto taken = chan_->take_locked(wakes);
    if (!taken) return std::unexpected(TryRecvError::Empty);
    if (!*taken) return std::unexpected(TryRecvError::Closed);
    return std::move(**taken);
  }

  // recv() for a plain thread (fatal on an io thread): waits without limit, or at most `limit`.
  std::optional<T> blocking_recv() {
    auto branch = recv_branch();
    return std::move(*rt::detail::wait_blocking_for(branch, std::nullopt));
  }

  template <class Rep, class Period>
  [[nodiscard]] std::expected<T, RecvTimeoutError> blocking_recv_for(std::chrono::duration<Rep, Period> limit) {
    return rt::detail::blocking_recv_within<T>(recv_branch(), limit);
  }

  // Stops new sends (they answer Closed, waiting senders and reservers too) while the receiver
  // goes on taking what is buffered and what reserved slots still send.
  void close() {
    rt::detail::WakeList wakes;
    std::lock_guard lock{chan_->mutex};
    close_locked(wakes);
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded(std::size_t capacity);
  template <class U>
  friend std::pair<UnboundedSender<U>, Receiver<U>> unbounded();

  explicit Receiver(std::shared_ptr<detail::Chan<T>> chan) : chan_(std::move(chan)) {}

  void close_locked(rt::detail::WakeList& wakes) {
    chan_->receiver_closed = true;
    chan_->slots.close(wakes);
    chan_->closed_waiters.wake_all(wakes);
  }

  void drop() {
    if (!chan_) return;
    RingQueue<T> buffered;  // destroyed after the lock is released
    rt::detail::WakeList wakes;
    std::lock_guard lock{chan_->mutex};
    close_locked(wakes);
    chan_->receiver_dropped = true;
    buffered.swap(chan_->queue);
    chan_->receiver_waker.reset();
  }

  std::shared_ptr<detail::Chan<T>> chan_;
};

// A queue of `capacity` slots (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  if (capacity == 0) fatal("a bounded queue needs at least one slot");
  auto chan = std::make_shared<detail::Chan<T>>(capacity);
  return {Sender<T>{chan}, Receiver<T>{chan}};
}

template <class T>
std::pair<UnboundedSender<T>, Receiver<T>> unbounded() {
  auto chan = std::make_shared<detail::Chan<T>>(std::nullopt);
  return {UnboundedSender<T>{chan}, Receiver<T>{chan}};
}

}  // namespace korvane::rt::mpsc
