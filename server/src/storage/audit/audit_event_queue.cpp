#include "storage/audit/audit_event_queue.hpp"

namespace korvane::audit {

AuditEventSender::AuditEventSender(std::shared_ptr<detail::AuditQueueState> state)
    : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

AuditEventSender::AuditEventSender(const AuditEventSender& other) : state_(other.state_) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

AuditEventSender& AuditEventSender::operator=(const AuditEventSender& other) {
  if (this != &other) *this = AuditEventSender(other);
  return *this;
}

AuditEventSender& AuditEventSender::operator=(AuditEventSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

AuditEventSender::~AuditEventSender() { release(); }

void AuditEventSender::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  state_->changed.notify_all();
  state_.reset();
}

bool AuditEventSender::send(QueuedAuditEvent event) { return try_send(std::move(event)) == Offer::Queued; }

AuditEventSender::Offer AuditEventSender::try_send(QueuedAuditEvent event) {
  if (!state_) return Offer::Closed;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return Offer::Closed;
    if (state_->events.size() >= state_->capacity) return Offer::Full;
    state_->events.push_back(std::move(event));
  }
  state_->changed.notify_one();
  return Offer::Queued;
}

AuditEventReceiver::~AuditEventReceiver() {
  if (!state_) return;
  std::deque<QueuedAuditEvent> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    dropped.swap(state_->events);
  }
  // The dropped events' reply senders tell their requesters, outside the lock.
}

std::optional<QueuedAuditEvent> AuditEventReceiver::receive() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return !state_->events.empty() || state_->senders == 0; });
  if (state_->events.empty()) return std::nullopt;
  QueuedAuditEvent event = std::move(state_->events.front());
  state_->events.pop_front();
  return event;
}

std::pair<AuditEventSender, AuditEventReceiver> make_audit_event_queue(std::size_t capacity) {
  auto state = std::make_shared<detail::AuditQueueState>();
  state->capacity = capacity == 0 ? 1 : capacity;
  return {AuditEventSender(state), AuditEventReceiver(state)};
}

}  // namespace korvane::audit
