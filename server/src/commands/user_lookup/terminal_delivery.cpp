#include "commands/user_lookup/terminal_delivery.hpp"

#include <cstdio>
#include <string>

#include "frame.hpp"
#include "rt/sync/mpsc.hpp"
#include "message_types.hpp"
#include "state/session_registry/registry_error.hpp"
#include "wire_text.hpp"

namespace korvane::user_lookup {

namespace {

using session_registry::EgressMessage;
using session_registry::LocalTarget;
using session_registry::SessionSnapshot;

constexpr std::uint16_t kPrivateMessageType = 205;

// How frames reach a session: always through its queue, or written from this thread when its
// writer is idle and its queue empty (one recipient's private message).
enum class Offer : std::uint8_t { Queued, WriteNow };

// Queues the frames on the session's egress, its task's wake-up left in `wakes`; a refusal
// raises its stop signal when asked.
DeliveryOutcome offer(const session_registry::UserEgress& egress, std::vector<protocol::Bytes> frames,
                      bool raise_stop, rt::mpsc::DeferredWakes& wakes, Offer how = Offer::Queued) {
  auto message = EgressMessage::plain_frames(std::move(frames));
  auto sent = how == Offer::WriteNow ? session_registry::try_send_user_egress_now(egress, std::move(message), wakes)
                                     : session_registry::try_send_user_egress(egress, std::move(message), wakes);
  if (sent) return DeliveryOutcome::Delivered;
  if (raise_stop) session_registry::raise_stop_signal(egress);
  return DeliveryOutcome::Undeliverable;
}

DeliveryOutcome offer(const SessionSnapshot& session, std::vector<protocol::Bytes> frames, bool raise_stop,
                      rt::mpsc::DeferredWakes& wakes, Offer how = Offer::Queued) {
  return offer(session.egress, std::move(frames), raise_stop, wakes, how);
}

DeliveryOutcome offer(const SessionSnapshot& session, std::vector<protocol::Bytes> frames, bool raise_stop) {
  rt::mpsc::DeferredWakes wakes;
  return offer(session, std::move(frames), raise_stop, wakes);
}

// The messages as one batch to the user's session of that handle while it is still committed.
DeliveryOutcome deliver_frames_to_egress(const LookupContext& context, std::string_view name_key,
                                         const session_registry::SessionHandle& handle, const session_registry::UserEgress& egress,
                                         const std::vector<protocol::WireMessage>& messages,
                                         rt::mpsc::DeferredWakes& wakes, Offer how) {
  auto present = context.registry->has_session_of_user(name_key, handle);
  if (!present || !*present) return DeliveryOutcome::Offline;
  std::vector<protocol::Bytes> frames;
  frames.reserve(messages.size());
  for (const auto& message : messages) {
    auto frame = protocol::encode_frame(message, context.max_payload);
    if (!frame) return DeliveryOutcome::EncodingFailed;
    frames.push_back(std::move(*frame));
  }
  return offer(egress, std::move(frames), true, wakes, how);
}

DeliveryOutcome deliver_frames_waking_later(const LookupContext& context, const UserTerminal& terminal,
                                            const std::vector<protocol::WireMessage>& messages,
                                            rt::mpsc::DeferredWakes& wakes, Offer how = Offer::Queued) {
  const auto* local = std::get_if<LocalTarget>(&terminal);
  if (!local) return DeliveryOutcome::Undeliverable;
  return deliver_frames_to_egress(context, local->name_key, local->handle, local->snapshot.egress, messages, wakes,
                                  how);
}

}  // namespace

session_registry::DeliveryTarget delivery_target_of(UserTerminal terminal) {
  if (auto* local = std::get_if<LocalTarget>(&terminal)) return std::move(*local);
  const auto& remote = std::get<RemoteTerminal>(terminal).user;
  return session_registry::RemoteTarget{remote.nickname,
                                        static_cast<session_registry::LegacyServerHandle>(remote.server_id),
                                        remote.link};
}

std::vector<UserTerminal> collect_user_terminals(const LookupContext& context, const UserTerminal& terminal) {
  const auto* local = std::get_if<LocalTarget>(&terminal);
  if (!local) return {terminal};
  auto sessions = context.registry->lookup_user_sessions(local->name_key);
  if (!sessions) {
    const auto line = "KORVANE_USER_EGRESS_DEGRADED error_id=terminal-lookup error=" +
                      std::string(session_registry::to_string(sessions.error())) + "\n";
    std::fputs(line.c_str(), stderr);
    return {terminal};
  }
  std::vector<UserTerminal> terminals;
  terminals.reserve(sessions->size());
  for (auto& session : *sessions) {
    const auto handle = session.share_key;
    terminals.emplace_back(LocalTarget{std::move(session), local->name_key, handle});
  }
  return terminals;
}

DeliveryOutcome deliver_frame_to_session(const LookupContext& context, const UserTerminal& terminal,
                                         const std::vector<protocol::WireMessage>& messages) {
  rt::mpsc::DeferredWakes wakes;
  return deliver_frames_waking_later(context, terminal, messages, wakes);
}

DeliveryOutcome deliver_one_frame(const LookupContext& context, const session_registry::LocalTarget& session,
                                  protocol::WireMessage frame) {
  std::vector<protocol::WireMessage> batch;
  batch.push_back(std::move(frame));
  const DeliveryOutcome outcome = deliver_frame_to_session(context, UserTerminal{session}, batch);
  batch.clear();
  return outcome;
}

DeliveryOutcome deliver_text_to_user_terminals(const LookupContext& context, std::string_view name_key,
                                               std::string_view sender, std::string_view text,
                                               bool skip_msg_off) {
  auto sessions = context.registry->message_terminals_of_user(name_key);
  if (!sessions) return DeliveryOutcome::Undeliverable;
  return deliver_text_to_message_terminals(context, name_key, *sessions, sender, text, skip_msg_off);
}

DeliveryOutcome deliver_text_to_message_terminals(const LookupContext& context, std::string_view name_key,
                                                  const std::vector<session_registry::MessageTerminal>& sessions,
                                                  std::string_view sender, std::string_view text,
                                                  bool skip_msg_off) {
  if (sessions.empty()) return DeliveryOutcome::Offline;
  std::string payload;
  payload.reserve(sender.size() + 1 + text.size());
  payload.append(sender).append(" ").append(text);
  DeliveryOutcome combined = DeliveryOutcome::Offline;
  // The sender's work ends with this delivery: a recipient session waiting idle with nothing
  // queued gets the frame written from this thread; a single recipient session that has to be
  // woken resumes on this thread once the sender's handler returns, instead of waking another
  // thread for it.
  rt::mpsc::DeferredWakes wakes;
  for (const auto& session : sessions) {
    if (skip_msg_off && (session.hidden_categories & kMsgCategory) != 0) {
      if (combined == DeliveryOutcome::Offline) combined = DeliveryOutcome::Delivered;
      continue;
    }
    auto encoded = protocol::encode_client_text_owned(payload, session.utf8_text);
    if (!encoded) {
      if (combined == DeliveryOutcome::Offline) combined = DeliveryOutcome::Undeliverable;
      continue;
    }
    const std::vector<protocol::WireMessage> message{
        protocol::WireMessage{kPrivateMessageType, protocol::Bytes::from_string(std::move(*encoded))}};
    combined = session_registry::combine_delivery_outcomes(
        combined,
        deliver_frames_to_egress(context, name_key, session.handle, session.egress, message, wakes, Offer::WriteNow));
  }
  rt::mpsc::wake_as_continuation(std::move(wakes));
  return combined;
}

DeliveryOutcome deliver_frame_to_user_sessions(const LookupContext& context, std::string_view name_key,
                                               const protocol::WireMessage& message) {
  auto sessions = context.registry->lookup_user_sessions(name_key);
  if (!sessions) return DeliveryOutcome::Undeliverable;
  if (sessions->empty()) return DeliveryOutcome::Offline;
  auto frame = protocol::encode_frame(message, context.max_payload);
  if (!frame) return DeliveryOutcome::EncodingFailed;
  bool accepted = false;
  for (const auto& session : *sessions) {
    accepted = offer(session, {*frame}, true) == DeliveryOutcome::Delivered || accepted;
  }
  return accepted ? DeliveryOutcome::Delivered : DeliveryOutcome::Undeliverable;
}

DeliveryOutcome deliver_to_user_sessions(const LookupContext& context, std::string_view name_key,
                                         std::uint16_t type, std::string_view text) {
  auto sessions = context.registry->lookup_user_sessions(name_key);
  if (!sessions) return DeliveryOutcome::Undeliverable;
  if (sessions->empty()) return DeliveryOutcome::Offline;
  std::optional<DeliveryOutcome> recorded;
  for (const auto& session : *sessions) {
    if (!session.session_open->load(std::memory_order_acquire)) continue;
    auto encoded = protocol::encode_client_text_owned(text, session.identity.utf8_text);
    if (!encoded) {
      if (!recorded) recorded = DeliveryOutcome::EncodingFailed;
      continue;
    }
    auto frame = protocol::encode_frame(protocol::WireMessage{type, protocol::Bytes::from_string(std::move(*encoded))},
                                        context.max_payload);
    // A text too long for one frame is not buildable, like one that cannot be encoded.
    const auto outcome = frame ? offer(session, {std::move(*frame)}, false) : DeliveryOutcome::EncodingFailed;
    if (outcome == DeliveryOutcome::Delivered || !recorded) recorded = outcome;
  }
  return recorded.value_or(DeliveryOutcome::Offline);
}

std::optional<PingallRequest> build_pingall_request(const LookupContext& context, std::string_view nickname,
                                                    std::string_view first, std::string_view second,
                                                    std::uint64_t token) {
  if (first.empty() || token == 0) return std::nullopt;
  auto resolved = resolve_user_with_server(context, nickname);
  if (!resolved || !*resolved) return std::nullopt;
  const bool utf8 = (*resolved)->text_flag == 1;
  const auto first_bytes = protocol::encode_client_text_owned(first, utf8);
  const auto second_bytes = protocol::encode_client_text_owned(second, utf8);
  if (!first_bytes || !second_bytes) return std::nullopt;
  const auto token_text = std::to_string(token);
  protocol::FrameBuilder payload(first_bytes->size() + second_bytes->size() + token_text.size() + 10);
  payload.append(*first_bytes);
  payload.append(" pingall ");
  payload.append(*second_bytes);
  payload.push_back(' ');
  payload.append(token_text);
  return PingallRequest{std::move(**resolved), std::move(payload).finish_message(protocol::kUserPingType)};
}

}  // namespace korvane::user_lookup
