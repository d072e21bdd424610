#pragma once
// The queue that carries audit events to the audit writer thread, and the one-shot reply
// channels through which the writer answers. Senders may sit on any thread; the writer thread
// is the one receiver. Waits block the calling thread, so async callers wait on the blocking pool.

#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "rt/sync/oneshot.hpp"

namespace korvane::audit {

namespace detail {

template <class T>
struct ReplySlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};

}  // namespace detail

// The sending half of a one-shot reply; send() answers false when the receiver has gone.
template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<detail::ReplySlot<T>> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      release();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ~ReplySender() { release(); }

  bool send(T value) {
    if (!slot_) return false;
    std::lock_guard lock(slot_->mutex);
    if (slot_->receiver_gone || slot_->sender_gone) return false;
    slot_->value.emplace(std::move(value));
    slot_->sender_gone = true;
    slot_->ready.notify_all();
    return true;
  }

 private:
  // Dropping the sender without a value ends the receiver's wait with none.
  void release() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->sender_gone = true;
    slot_->ready.notify_all();
  }
  std::shared_ptr<detail::ReplySlot<T>> slot_;
};

// The receiving half: wait() blocks until the value arrives, or gives none when the sender was
// dropped without sending.
template <class T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<detail::ReplySlot<T>> slot) : slot_(std::move(slot)) {}
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&& other) noexcept {
    if (this != &other) {
      release();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ~ReplyReceiver() { release(); }

  std::optional<T> wait() {
    std::unique_lock lock(slot_->mutex);
    slot_->ready.wait(lock, [&] { return slot_->sender_gone; });
    return std::exchange(slot_->value, std::nullopt);
  }

 private:
  void release() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->receiver_gone = true;
  }
  std::shared_ptr<detail::ReplySlot<T>> slot_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_channel() {
  auto slot = std::make_shared<detail::ReplySlot<T>>();
  return {ReplySender<T>(slot), ReplyReceiver<T>(slot)};
}

// What the writer did with one event; the numbers are shared with the operation log.
enum class AuditWriteOutcome : std::uint8_t {
  Written = 1,
  Busy = 6,        // SQLite reported the database busy or locked
  Constraint = 7,  // a constraint refused the row (details_json not a JSON object ...)
  Failed = 8,      // any other failure
};

// One audit row, formatted by the sender, with the channel for the writer's answer (none when
// nobody waits for it).
struct QueuedAuditEvent {
  std::string occurred_at;
  std::string actor;
  std::string action;
  std::string target;
  std::string outcome;
  std::string details_json;
  std::optional<rt::oneshot::Sender<AuditWriteOutcome>> reply;
};

namespace detail {

struct AuditQueueState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<QueuedAuditEvent> events;
  std::size_t senders = 0;
  std::size_t capacity = SIZE_MAX;
  bool receiver_gone = false;
};

}  // namespace detail

// A handle for queueing events; copies share the queue. The receiver sees the queue closed once
// every copy has been dropped.
class AuditEventSender {
 public:
  explicit AuditEventSender(std::shared_ptr<detail::AuditQueueState> state);
  AuditEventSender(const AuditEventSender& other);
  AuditEventSender& operator=(const AuditEventSender& other);
  AuditEventSender(AuditEventSender&& other) noexcept = default;
  AuditEventSender& operator=(AuditEventSender&& other) noexcept;
  ~AuditEventSender();

  // False (the event is dropped) when the writer has gone or the queue is full.
  bool send(QueuedAuditEvent event);
  // The same without waiting, saying which refusal it was; a refused event is dropped.
  enum class Offer : std::uint8_t { Queued, Full, Closed };
  Offer try_send(QueuedAuditEvent event);

 private:
  void release();
  std::shared_ptr<detail::AuditQueueState> state_;
};

class AuditEventReceiver {
 public:
  explicit AuditEventReceiver(std::shared_ptr<detail::AuditQueueState> state)
      : state_(std::move(state)) {}
  AuditEventReceiver(AuditEventReceiver&&) noexcept = default;
  AuditEventReceiver& operator=(AuditEventReceiver&&) = delete;
  ~AuditEventReceiver();

  // The next event in queue order; blocks while the queue is empty and a sender is left. None
  // once the queue is empty and every sender has gone.
  std::optional<QueuedAuditEvent> receive();

 private:
  std::shared_ptr<detail::AuditQueueState> state_;
};

// A queue of at most `capacity` waiting events.
std::pair<AuditEventSender, AuditEventReceiver> make_audit_event_queue(std::size_t capacity = SIZE_MAX);

}  // namespace korvane::audit
