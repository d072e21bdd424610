#include "state/session_registry/delivery/delivery.hpp"

#include <iterator>
#include <unordered_map>

#include "frame.hpp"
#include "wire_text.hpp"

namespace korvane::session_registry {

std::string_view delivery_outcome_name(DeliveryOutcome outcome) {
  switch (outcome) {
    case DeliveryOutcome::Delivered: return "Local";
    case DeliveryOutcome::Forwarded: return "Linked";
    case DeliveryOutcome::Offline: return "Offline";
    case DeliveryOutcome::Undeliverable: return "Unavailable";
    case DeliveryOutcome::EncodingFailed: return "PayloadTooLarge";
  }
  return "Unavailable";
}

DeliveryOutcome combine_delivery_outcomes(DeliveryOutcome so_far, DeliveryOutcome next) {
  if (so_far == DeliveryOutcome::Delivered || next == DeliveryOutcome::Delivered) return DeliveryOutcome::Delivered;
  if (next == DeliveryOutcome::Forwarded) return DeliveryOutcome::Forwarded;
  if (so_far == DeliveryOutcome::Offline) return next;
  return so_far;
}

void LinkRouteHook::install(std::weak_ptr<LinkRouteService> service) {
  if (auto guard = mutex_.lock()) service_ = std::move(service);
}

void LinkRouteHook::clear() {
  if (auto guard = mutex_.lock()) service_.reset();
}

std::expected<std::shared_ptr<LinkRouteService>, SessionRegistryError> LinkRouteHook::upgrade() {
  auto guard = mutex_.lock();
  if (!guard) return std::unexpected(guard.error());
  return service_.lock();
}

namespace {

enum class LocalSend { RaiseStop, KeepRunning };

DeliveryOutcome send_local(const DeliveryContext& context, const LocalTarget& target,
                           const protocol::WireMessage& message, LocalSend refusal) {
  // The fresh lookup only proves that the entry still exists; the send uses the target's egress.
  auto present = context.registry->has_session_of_user(target.name_key, target.handle);
  if (!present || !*present) return DeliveryOutcome::Offline;
  auto frame = protocol::encode_frame(message, context.max_payload);
  if (!frame) return DeliveryOutcome::EncodingFailed;
  auto sent = try_send_user_egress(target.snapshot.egress, EgressMessage::one_frame(std::move(*frame)));
  if (sent) return DeliveryOutcome::Delivered;
  if (refusal == LocalSend::RaiseStop) raise_stop_signal(target.snapshot.egress);
  return DeliveryOutcome::Undeliverable;
}

rt::Awaitable<DeliveryOutcome> route_remote(const DeliveryContext& context, RemoteTarget target,
                                            protocol::WireMessage message) {
  if (!context.link_route_hook) co_return DeliveryOutcome::Undeliverable;
  auto service = context.link_route_hook->upgrade();
  if (!service || !*service) co_return DeliveryOutcome::Undeliverable;
  const bool queued = co_await (*service)->route_to_user(std::move(target.user_name), target.server,
                                                         target.generation, std::move(message));
  co_return queued ? DeliveryOutcome::Forwarded : DeliveryOutcome::Undeliverable;
}

}  // namespace

DeliveryOutcome deliver_frame_to_session(const DeliveryContext& context, const LocalTarget& target,
                                         const protocol::WireMessage& message) {
  return send_local(context, target, message, LocalSend::RaiseStop);
}

rt::Awaitable<DeliveryOutcome> deliver_to_user(const DeliveryContext& context, DeliveryTarget target,
                                               protocol::WireMessage message) {
  if (auto* local = std::get_if<LocalTarget>(&target)) co_return deliver_frame_to_session(context, *local, message);
  co_return co_await route_remote(context, std::get<RemoteTarget>(std::move(target)), std::move(message));
}

rt::Awaitable<DeliveryOutcome> deliver_message_to_session(const DeliveryContext& context, DeliveryTarget target,
                                                          protocol::WireMessage message) {
  auto* local = std::get_if<LocalTarget>(&target);
  if (!local) co_return co_await route_remote(context, std::get<RemoteTarget>(std::move(target)), std::move(message));
  if (!local->snapshot.session_open->load(std::memory_order_acquire)) co_return DeliveryOutcome::Offline;
  co_return send_local(context, *local, message, LocalSend::KeepRunning);
}

DeliveryOutcome deliver_text_to_user_sessions(const DeliveryContext& context, std::string_view name_key,
                                              std::string_view text, bool utf8, std::uint16_t type) {
  auto sessions = context.registry->lookup_user_sessions(name_key);
  if (!sessions) return DeliveryOutcome::Undeliverable;
  if (sessions->empty()) return DeliveryOutcome::Offline;
  auto decoded = protocol::decode_wire_text(text, utf8);
  if (!decoded) return DeliveryOutcome::Undeliverable;
  DeliveryOutcome outcome = DeliveryOutcome::Offline;
  for (auto& session : *sessions) {
    auto encoded = protocol::encode_client_text_owned(*decoded, session.identity.utf8_text);
    if (!encoded) {
      outcome = combine_delivery_outcomes(outcome, DeliveryOutcome::Undeliverable);
      continue;
    }
    const SessionHandle handle = session.share_key;
    LocalTarget target{std::move(session), std::string(name_key), handle};
    protocol::WireMessage message{type, protocol::Bytes::from_string(std::move(*encoded))};
    outcome = combine_delivery_outcomes(outcome, deliver_frame_to_session(context, target, message));
  }
  return outcome;
}

FanOutCounts fan_out_frame(const std::vector<RecipientSnapshot>& recipients, const protocol::Bytes& frame) {
  FanOutCounts counts;
  for (const auto& recipient : recipients) {
    counts.attempted += 1;
    if (!recipient.session_open->load(std::memory_order_acquire)) {
      counts.stale += 1;
      continue;
    }
    EgressTarget target{recipient.share_key.id, recipient.share_key.generation, recipient.session_open};
    auto sent = try_send_user_egress(
        recipient.egress, EgressMessage::targeted(EgressMessage::Kind::FramesForSession, std::move(target), {frame}));
    if (sent) {
      counts.enqueued += 1;
      continue;
    }
    raise_stop_signal(recipient.egress);
    if (sent.error().kind == EgressSendErrorKind::Full) {
      counts.queue_full += 1;
    } else {
      counts.closed += 1;
    }
  }
  return counts;
}

void send_frames_counted(const UserEgress* egress, std::vector<protocol::Bytes> frames, CoalescedCounts& counts) {
  counts.attempted += 1;
  if (egress == nullptr) {
    counts.closed += 1;
    counts.failed += 1;
    return;
  }
  auto sent = try_send_user_egress(*egress, EgressMessage::plain_frames(std::move(frames)));
  if (sent) return;
  if (sent.error().kind == EgressSendErrorKind::Full) {
    counts.queue_full += 1;
  } else {
    counts.closed += 1;
  }
  counts.failed += 1;
  raise_stop_signal(*egress);
}

namespace {

void send_notification(QueuedNotification& notification, CoalescedCounts& counts) {
  send_frames_counted(notification.egress.get(), std::move(notification.frames), counts);
}

}  // namespace

CoalescedCounts deliver_coalesced_notifications(std::vector<QueuedNotification> notifications) {
  std::vector<QueuedNotification> groups;
  std::unordered_map<SessionHandle, std::size_t, SessionHandleHash> positions;
  for (auto& notification : notifications) {
    if (notification.frames.empty()) continue;
    auto [found, added] = positions.try_emplace(notification.session, groups.size());
    if (added) {
      groups.push_back(std::move(notification));
      continue;
    }
    auto& frames = groups[found->second].frames;
    frames.insert(frames.end(), std::make_move_iterator(notification.frames.begin()),
                  std::make_move_iterator(notification.frames.end()));
  }
  notifications.clear();  // the later notifications' handles go here
  CoalescedCounts counts;
  for (auto& group : groups) send_notification(group, counts);
  return counts;
}

std::optional<std::pair<std::string, std::string>> split_first_word(std::string_view text) {
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(text.substr(0, space)), std::string(text.substr(space + 1))};
}

}  // namespace korvane::session_registry
