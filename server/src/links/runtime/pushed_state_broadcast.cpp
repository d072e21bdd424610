#include "links/runtime/pushed_state_broadcast.hpp"

#include <utility>

#include "links/runtime/link_sends.hpp"
#include "links/transport/link_text_codec.hpp"
#include "messages/links/link_envelope.hpp"

namespace korvane::server_link {
namespace {

using server_link_transport::LinkDialect;

std::optional<LinkFrame> envelope_of(const LinkState& state, std::int32_t origin, const LinkFrame& frame) {
  auto envelope = protocol::encode_link_routed_message(origin, frame, state.max_frame_length);
  if (!envelope) return std::nullopt;
  return std::move(*envelope);
}

constexpr std::size_t slot(LinkDialect dialect) { return static_cast<std::size_t>(dialect); }

}  // namespace

void append_link_outbox(LinkSession& session, LinkFrame frame) {
  if (session.egress) session.egress->add_queued(frame.payload.size());
  session.outbox.push_back(LinkOutboxItem{std::move(frame)});
}

namespace {

// The envelope into the session's outbox while its link forms, onto its queue once synchronized;
// nothing in any other state.
void send_envelope(LinkSession& session, const LinkFrame& envelope, LinkClock::time_point now) {
  if (in_initial_exchange(session.state)) {
    append_link_outbox(session, envelope);
  } else if (session.state == LinkSessionState::Synchronized) {
    (void)queue_link_frame(*session.outbound, session.egress,
                           LinkOutboundMessage{LinkOutboundKind::Frame, std::nullopt, now, envelope, session.generation});
  }
}

}  // namespace

std::uint8_t broadcast_to_links(LinkState& state, std::int32_t origin_link_id, LinkFrame message) {
  auto envelope = envelope_of(state, origin_link_id, message);
  if (!envelope) return kLinkBroadcastTooLong;
  auto deliveries = prepare_link_broadcast(state, static_cast<std::uint32_t>(origin_link_id), std::move(message));
  if (!deliveries) return kLinkBroadcastTooLong;
  for (auto& [name, session] : state.sessions) {
    if (in_initial_exchange(session.state) && session.outbound) append_link_outbox(session, *envelope);
  }
  flush_link_outbox(std::move(*deliveries));
  return kLinkBroadcastQueued;
}

std::uint8_t broadcast_by_dialect(LinkState& state, std::int32_t origin_link_id, LinkDialectFrames frames) {
  std::array<std::optional<LinkFrame>, 4> envelopes;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!frames[i]) continue;
    envelopes[i] = envelope_of(state, origin_link_id, *frames[i]);
    if (!envelopes[i]) return kLinkBroadcastTooLong;
  }
  const auto now = LinkClock::now();
  for (auto& [name, session] : state.sessions) {
    if (session.dialect >= envelopes.size() || !envelopes[session.dialect] || !session.outbound) continue;
    send_envelope(session, *envelopes[session.dialect], now);
  }
  return kLinkBroadcastQueued;
}

std::uint8_t broadcast_online_user_variants(LinkState& state, std::int32_t origin_link_id, OnlineUserVariants frames) {
  LinkDialectFrames table;
  table[slot(LinkDialect::SlavaNap23)] = frames.slavanap24;
  table[slot(LinkDialect::SlavaNap24)] = std::move(frames.slavanap24);
  table[slot(LinkDialect::Korvane)] = std::move(frames.korvane);
  table[slot(LinkDialect::FaceNap)] = std::move(frames.facenap);
  return broadcast_by_dialect(state, origin_link_id, std::move(table));
}

std::uint8_t broadcast_points_variants(LinkState& state, std::int32_t origin_link_id, PointsVariants frames) {
  LinkDialectFrames table;
  table[slot(LinkDialect::Korvane)] = std::move(frames.korvane);
  table[slot(LinkDialect::FaceNap)] = std::move(frames.facenap);
  return broadcast_by_dialect(state, origin_link_id, std::move(table));
}

std::uint8_t broadcast_to_korvane_links_ordered(LinkState& state, std::int32_t origin_link_id, const LinkFrame& plain,
                                                const LinkFrame& ordered) {
  const auto plain_envelope = envelope_of(state, origin_link_id, plain);
  const auto ordered_envelope = envelope_of(state, origin_link_id, ordered);
  if (!plain_envelope || !ordered_envelope) return kLinkBroadcastTooLong;
  const auto now = LinkClock::now();
  for (auto& [name, session] : state.sessions) {
    if (session.dialect != slot(LinkDialect::Korvane) || !session.outbound) continue;
    send_envelope(session, session.reads_ordered_changes ? *ordered_envelope : *plain_envelope, now);
  }
  return kLinkBroadcastQueued;
}

std::uint8_t broadcast_to_korvane_links(LinkState& state, std::int32_t origin_link_id, LinkFrame frame) {
  LinkDialectFrames table;
  table[slot(LinkDialect::Korvane)] = std::move(frame);
  return broadcast_by_dialect(state, origin_link_id, std::move(table));
}

}  // namespace korvane::server_link
