#pragma once
// A session's egress: the bounded queue through which every other task hands frames to the
// session's connection, its byte budget and its stop signal. Senders never wait on the common
// path: a queue that is full (by slots or by bytes) refuses, and the sender ends the session
// instead of buffering without bound. The session task owns the receiving side (EgressReceiver);
// the registry keeps a clone of the sending side (UserEgress) in the session's entry.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/sync/watch.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::session_registry {

// The session a targeted message is meant for (kinds FramesThenClose and FramesForSession): a
// session that is not the target ignores the message.
struct EgressTarget {
  SessionId id;
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<bool>> session_open;
};

// One message on an egress queue. Each kind carries an ordered list of complete encoded frames
// (shared byte buffers) except Shutdown and ShareSettleRequest.
struct EgressMessage {
  enum class Kind : std::uint8_t {
    Shutdown = 0,            // end the session with Shutdown
    Frames = 1,              // write the frames
    FramesThenClose = 2,     // for the target: write the frames, then end with Shutdown
    FramesForSession = 3,    // for the target: write the frames
    ShareSettleRequest = 4,  // completed once everything taken before it has been handled
    Probe = 5,               // write the frames; completed once the client sends data after them
  };

  Kind kind = Kind::Frames;
  std::vector<protocol::Bytes> frames;
  std::optional<EgressTarget> target;
  // Kinds ShareSettleRequest and Probe. Dropped unanswered, its waiter learns that the answer
  // will never come.
  std::optional<rt::oneshot::Sender<void>> completion;

  static EgressMessage plain_frames(std::vector<protocol::Bytes> frames);
  static EgressMessage one_frame(protocol::Bytes frame);
  static EgressMessage shutdown();
  static EgressMessage share_settle_request(rt::oneshot::Sender<void> reply);
  static EgressMessage targeted(Kind kind, EgressTarget target, std::vector<protocol::Bytes> frames);
  static EgressMessage probe(rt::oneshot::Sender<void> reply, std::vector<protocol::Bytes> frames);
};

// 64, plus 32 and the length of every frame; every addition saturates.
std::uint64_t egress_charge(const EgressMessage& message);

// limit / 64, at least 1.
std::size_t egress_queue_slots(std::uint64_t limit);

// The byte account of one queue, shared by every clone of its UserEgress and its receiver.
struct EgressBudget {
  explicit EgressBudget(std::uint64_t byte_limit) : limit(byte_limit) {}
  std::atomic<std::uint64_t> in_flight{0};
  const std::uint64_t limit;
};

std::shared_ptr<EgressBudget> new_egress_budget(std::uint64_t limit);

// Charges c bytes unless the budget would pass its limit while something is in flight (a
// message of any size enters an empty budget; the limit is inclusive). False: nothing charged.
bool try_charge_egress_budget(EgressBudget& budget, std::uint64_t charge);
// Adds c bytes without a check (sends through a reserved slot), saturating.
void force_charge_egress_budget(EgressBudget& budget, std::uint64_t charge);
// Gives c bytes back, stopping at 0.
void release_egress_budget(EgressBudget& budget, std::uint64_t charge);

struct UserEgress;

// The writer of one session's connection, lent to a sender for one message while the session
// waits idle: the session's connection task implements it (plain TCP only).
class EgressDirectWriter {
 public:
  virtual ~EgressDirectWriter() = default;
  // Takes a Frames message when the session's writer is idle and nothing is queued before it:
  // the frames go through the session's outbound processing and to the connection at once, and
  // whatever the connection does not take at once is left for the session to write before
  // anything else (its wake-up, when one is needed, left in `wakes`). False: the message is
  // untouched and goes on the queue as usual.
  virtual bool try_write_now(EgressMessage& message, const UserEgress& egress, rt::mpsc::DeferredWakes& wakes) = 0;
};

// The sending side of one session's egress. Copies share the queue, the budget and the signal.
struct UserEgress {
  rt::mpsc::Sender<EgressMessage> frame_sender;
  std::shared_ptr<EgressBudget> byte_budget;  // absent for the console session
  rt::watch::Sender<bool> stop_signal;
  std::shared_ptr<EgressDirectWriter> direct_writer;  // absent: every message is queued
};

enum class EgressSendErrorKind : std::uint8_t { Full, Closed };

// A refused send; the message is handed back untouched.
struct EgressSendError {
  EgressSendErrorKind kind;
  EgressMessage message;
};

// Never waits. The budget is checked before the slot; a refusal leaves both as they were.
[[nodiscard]] std::expected<void, EgressSendError> try_send_user_egress(const UserEgress& egress,
                                                                        EgressMessage message);
// The same, with the session task's wake-up left in `wakes` for after the caller's lock.
[[nodiscard]] std::expected<void, EgressSendError> try_send_user_egress(const UserEgress& egress,
                                                                        EgressMessage message,
                                                                        rt::mpsc::DeferredWakes& wakes);

// The same, but a Frames message goes straight to the connection from this thread when the
// session's writer is idle and nothing waits on its queue (see EgressDirectWriter); for a
// single recipient, whose wake-up this saves.
[[nodiscard]] std::expected<void, EgressSendError> try_send_user_egress_now(const UserEgress& egress,
                                                                            EgressMessage message,
                                                                            rt::mpsc::DeferredWakes& wakes);

// Asks the session task to end: sets the stop signal when the task still watches it. Raising it
// again, or after the task ended, does nothing.
void raise_stop_signal(const UserEgress& egress);

// One reserved queue slot (see reserve_egress_permit). Dropped unused, it frees the slot.
using EgressPermit = rt::mpsc::SendPermit<EgressMessage>;

// Queues the message through a reserved slot: charged without a limit check, never refused.
void send_user_egress_with_permit(EgressPermit permit, const std::shared_ptr<EgressBudget>& budget,
                                  EgressMessage message);

// Waits in line for a free slot of the session's queue; none when the queue is (or becomes)
// closed. Takes its own reference to the queue, so the caller's egress may go meanwhile.
rt::Awaitable<std::optional<EgressPermit>> reserve_egress_permit(UserEgress egress);

// 0 when the first session's queue closes first, 1 when the second's does. Waits without limit
// while both sessions live; either answer when both are already closed.
rt::Awaitable<int> wait_first_egress_closed(UserEgress first, UserEgress second);

// The session task's side: the queue's receiver, which gives each message's charge back to the
// budget as it takes it, and the stop signal's receiver. Dropping it closes the queue: what is
// buffered is destroyed (a pending ShareSettleRequest then answers its waiter with "never").
class EgressReceiver {
 public:
  EgressReceiver(rt::mpsc::Receiver<EgressMessage> receiver, std::shared_ptr<EgressBudget> budget,
                 rt::watch::Receiver<bool> stop)
      : receiver_(std::move(receiver)), budget_(std::move(budget)), stop_(std::move(stop)) {}

  // The next message without waiting, none when nothing is queued (or the queue is closed).
  std::optional<EgressMessage> try_take();
  // The same, telling an empty queue (Empty) from one whose senders are all gone (Closed).
  [[nodiscard]] std::expected<EgressMessage, rt::TryRecvError> try_receive();

  // take() as a branch of a select: the message (its charge given back), or none once the
  // queue is closed and drained. The receiver must outlive the branch.
  class TakeBranch {
   public:
    using Output = std::optional<EgressMessage>;
    explicit TakeBranch(EgressReceiver& receiver) : receiver_(&receiver), inner_(receiver.receiver_) {}
    TakeBranch(TakeBranch&&) noexcept = default;
    TakeBranch& operator=(TakeBranch&&) = delete;
    std::optional<Output> poll(rt::detail::PollContext& cx) {
      auto taken = inner_.poll(cx);
      if (taken && *taken) receiver_->give_back(**taken);
      return taken;
    }

   private:
    EgressReceiver* receiver_;
    rt::mpsc::Receiver<EgressMessage>::RecvBranch inner_;
  };
  TakeBranch take_branch() { return TakeBranch{*this}; }
  // The next message; none once the queue is closed and drained.
  rt::Awaitable<std::optional<EgressMessage>> take();

  rt::watch::Receiver<bool>& stop_signal() { return stop_; }
  const std::shared_ptr<EgressBudget>& budget() const { return budget_; }

 private:
  void give_back(const EgressMessage& message);

  rt::mpsc::Receiver<EgressMessage> receiver_;
  std::shared_ptr<EgressBudget> budget_;
  rt::watch::Receiver<bool> stop_;
};

struct EgressChannel {
  UserEgress egress;
  EgressReceiver receiver;
};

// The egress of a client connection, made when the first frame shows a client: the listener's
// egress byte budget and egress_queue_slots(limit) slots.
EgressChannel create_client_egress(std::uint64_t byte_limit);
// The console session's egress: 64 slots, no byte budget.
EgressChannel create_console_egress();

}  // namespace korvane::session_registry
