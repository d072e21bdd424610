#include "state/session_registry/delivery/user_egress.hpp"

#include <limits>
#include <variant>

#include "rt/tasks/select.hpp"

namespace korvane::session_registry {
namespace {

constexpr std::uint64_t kMessageCharge = 64;
constexpr std::uint64_t kFrameCharge = 32;
constexpr std::size_t kConsoleSlots = 64;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::uint64_t>::max();
  return sum;
}

EgressChannel make_egress(std::size_t slots, std::shared_ptr<EgressBudget> budget) {
  auto [sender, receiver] = rt::mpsc::bounded<EgressMessage>(slots);
  auto [stop_sender, stop_receiver] = rt::watch::channel<bool>(false);
  return EgressChannel{UserEgress{std::move(sender), budget, std::move(stop_sender)},
                       EgressReceiver{std::move(receiver), budget, std::move(stop_receiver)}};
}

}  // namespace

EgressMessage EgressMessage::plain_frames(std::vector<protocol::Bytes> frames) {
  EgressMessage message;
  message.kind = Kind::Frames;
  message.frames = std::move(frames);
  return message;
}

EgressMessage EgressMessage::one_frame(protocol::Bytes frame) {
  std::vector<protocol::Bytes> frames;
  frames.push_back(std::move(frame));
  return plain_frames(std::move(frames));
}

EgressMessage EgressMessage::shutdown() {
  EgressMessage message;
  message.kind = Kind::Shutdown;
  return message;
}

EgressMessage EgressMessage::share_settle_request(rt::oneshot::Sender<void> reply) {
  EgressMessage message;
  message.kind = Kind::ShareSettleRequest;
  message.completion.emplace(std::move(reply));
  return message;
}

EgressMessage EgressMessage::targeted(Kind kind, EgressTarget target, std::vector<protocol::Bytes> frames) {
  EgressMessage message;
  message.kind = kind;
  message.target.emplace(std::move(target));
  message.frames = std::move(frames);
  return message;
}

EgressMessage EgressMessage::probe(rt::oneshot::Sender<void> reply, std::vector<protocol::Bytes> frames) {
  EgressMessage message;
  message.kind = Kind::Probe;
  message.completion.emplace(std::move(reply));
  message.frames = std::move(frames);
  return message;
}

std::uint64_t egress_charge(const EgressMessage& message) {
  std::uint64_t charge = kMessageCharge;
  for (const auto& frame : message.frames) {
    charge = saturating_add(charge, saturating_add(kFrameCharge, frame.size()));
  }
  return charge;
}

std::size_t egress_queue_slots(std::uint64_t limit) {
  const std::uint64_t slots = limit / kMessageCharge;
  if (slots == 0) return 1;
  if (slots > std::numeric_limits<std::size_t>::max()) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(slots);
}

std::shared_ptr<EgressBudget> new_egress_budget(std::uint64_t limit) { return std::make_shared<EgressBudget>(limit); }

bool try_charge_egress_budget(EgressBudget& budget, std::uint64_t charge) {
  std::uint64_t seen = budget.in_flight.load(std::memory_order_acquire);
  for (;;) {
    std::uint64_t next = charge;
    if (seen != 0) {
      next = saturating_add(seen, charge);
      if (next > budget.limit) return false;
    }
    if (budget.in_flight.compare_exchange_weak(seen, next, std::memory_order_acq_rel)) return true;
  }
}

void force_charge_egress_budget(EgressBudget& budget, std::uint64_t charge) {
  std::uint64_t seen = budget.in_flight.load(std::memory_order_acquire);
  while (!budget.in_flight.compare_exchange_weak(seen, saturating_add(seen, charge), std::memory_order_acq_rel)) {
  }
}

void release_egress_budget(EgressBudget& budget, std::uint64_t charge) {
  std::uint64_t seen = budget.in_flight.load(std::memory_order_acquire);
  while (!budget.in_flight.compare_exchange_weak(seen, seen < charge ? 0 : seen - charge,
                                                 std::memory_order_acq_rel)) {
  }
}

std::expected<void, EgressSendError> try_send_user_egress(const UserEgress& egress, EgressMessage message) {
  rt::mpsc::DeferredWakes wakes;
  return try_send_user_egress(egress, std::move(message), wakes);
}

std::expected<void, EgressSendError> try_send_user_egress(const UserEgress& egress, EgressMessage message,
                                                          rt::mpsc::DeferredWakes& wakes) {
  const std::uint64_t charge = egress_charge(message);
  if (egress.byte_budget && !try_charge_egress_budget(*egress.byte_budget, charge)) {
    return std::unexpected(EgressSendError{EgressSendErrorKind::Full, std::move(message)});
  }
  // try_send is callable only on a non-const sender, though it changes the shared queue and not
  // the handle; a copy of the handle would cost two more turns of the queue's lock per message.
  auto& sender = const_cast<rt::mpsc::Sender<EgressMessage>&>(egress.frame_sender);
  auto sent = sender.try_send_waking_later(std::move(message), wakes);
  if (sent) return {};
  if (egress.byte_budget) release_egress_budget(*egress.byte_budget, charge);
  const auto kind = sent.error().kind == rt::mpsc::TrySendErrorKind::Full ? EgressSendErrorKind::Full
                                                                           : EgressSendErrorKind::Closed;
  return std::unexpected(EgressSendError{kind, std::move(sent.error().value)});
}

std::expected<void, EgressSendError> try_send_user_egress_now(const UserEgress& egress, EgressMessage message,
                                                              rt::mpsc::DeferredWakes& wakes) {
  if (egress.direct_writer && message.kind == EgressMessage::Kind::Frames &&
      egress.direct_writer->try_write_now(message, egress, wakes)) {
    return {};
  }
  return try_send_user_egress(egress, std::move(message), wakes);
}

void raise_stop_signal(const UserEgress& egress) {
  if (egress.stop_signal.receiver_count() == 0) return;
  auto signal = egress.stop_signal;
  signal.send(true);
}

void send_user_egress_with_permit(EgressPermit permit, const std::shared_ptr<EgressBudget>& budget,
                                  EgressMessage message) {
  if (budget) force_charge_egress_budget(*budget, egress_charge(message));
  std::move(permit).send(std::move(message));
}

rt::Awaitable<std::optional<EgressPermit>> reserve_egress_permit(UserEgress egress) {
  auto sender = std::move(egress.frame_sender);
  auto reserved = co_await sender.reserve();
  if (!reserved) co_return std::nullopt;
  co_return std::optional<EgressPermit>(std::move(*reserved));
}

rt::Awaitable<int> wait_first_egress_closed(UserEgress first, UserEgress second) {
  auto won = co_await rt::select_random(first.frame_sender.closed_branch(), second.frame_sender.closed_branch());
  co_return static_cast<int>(won.index());
}

void EgressReceiver::give_back(const EgressMessage& message) {
  if (budget_) release_egress_budget(*budget_, egress_charge(message));
}

std::optional<EgressMessage> EgressReceiver::try_take() {
  auto taken = receiver_.try_recv();
  if (!taken) return std::nullopt;
  give_back(*taken);
  return std::move(*taken);
}

std::expected<EgressMessage, rt::TryRecvError> EgressReceiver::try_receive() {
  auto taken = receiver_.try_recv();
  if (taken) give_back(*taken);
  return taken;
}

rt::Awaitable<std::optional<EgressMessage>> EgressReceiver::take() {
  auto taken = co_await receiver_.recv();
  if (taken) give_back(*taken);
  co_return taken;
}

EgressChannel create_client_egress(std::uint64_t byte_limit) {
  return make_egress(egress_queue_slots(byte_limit), new_egress_budget(byte_limit));
}

EgressChannel create_console_egress() { return make_egress(kConsoleSlots, nullptr); }

}  // namespace korvane::session_registry
