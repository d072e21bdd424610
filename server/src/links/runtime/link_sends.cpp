#include "links/runtime/link_sends.hpp"

#include <algorithm>

#include "links/extension/link_frame_adaptation.hpp"
#include "messages/links/link_envelope.hpp"

namespace korvane::server_link {
namespace {

bool usable(const LinkSession& session, LinkGeneration generation) {
  return session.generation == generation && session.state == LinkSessionState::Synchronized;
}

std::optional<LinkFrame> broadcast_envelope(const LinkState& state, std::uint32_t origin, const LinkFrame& frame) {
  auto envelope = protocol::encode_link_routed_message(static_cast<std::int32_t>(origin), frame,
                                                       state.max_frame_length);
  if (!envelope) return std::nullopt;
  return std::move(*envelope);
}

LinkOutboundMessage plain_message(LinkFrame frame, LinkGeneration generation, LinkClock::time_point now) {
  return LinkOutboundMessage{LinkOutboundKind::Frame, std::nullopt, now, std::move(frame), generation};
}

// The frame for the serving session of a link id, as frame_for_route has it; none when the
// session cannot carry it.
std::optional<std::pair<LinkSession*, LinkFrame>> routed_frame(LinkState& state, std::int32_t link_id,
                                                               LinkGeneration generation, std::uint32_t source,
                                                               LinkFrame frame) {
  std::string peer;
  LinkSession* session = serving_session(state, link_id, &peer);
  if (session == nullptr || !usable(*session, generation)) return std::nullopt;
  auto routed = frame_for_route(state, peer, link_id, source, std::move(frame));
  if (!routed || !session->outbound) return std::nullopt;
  return std::pair{session, std::move(*routed)};
}

}  // namespace

std::optional<LinkFrame> frame_for_route(const LinkState& state, const std::string& peer, std::int32_t link_id,
                                         std::uint32_t source_link_id, LinkFrame frame) {
  if (is_peers_own_link_id(state.topology, peer, link_id)) return frame;
  auto envelope = protocol::encode_link_relay_envelope(link_id, static_cast<std::int32_t>(source_link_id), frame,
                                                       state.max_frame_length);
  if (!envelope) return std::nullopt;
  return std::move(*envelope);
}

std::uint8_t query_link_session_dialect(LinkState& state, std::int32_t link_id, LinkGeneration generation) {
  const LinkSession* session = serving_session(state, link_id);
  return session != nullptr && usable(*session, generation) ? session->text_mode : 2;
}

bool send_frame_on_link_route(LinkState& state, std::int32_t link_id, LinkGeneration generation,
                              std::uint32_t source_link_id, LinkFrame frame) {
  auto routed = routed_frame(state, link_id, generation, source_link_id, std::move(frame));
  if (!routed) return false;
  LinkSession& session = *routed->first;
  return queue_link_frame(*session.outbound, session.egress,
                          plain_message(std::move(routed->second), generation, LinkClock::now()));
}

namespace {

// Which sessions a request goes to: a settled one with an idle writer (any peer), or one of a
// peer of this build, or any, the last two young or busy alike (they wait behind what is queued).
enum class RequestGate : std::uint8_t { Settled, OwnBuild, Any };

// `origin`: the broadcast envelope's origin; none sends the frame on its own.
LinkRequestOutcome queue_link_request(LinkState& state, std::int32_t link_id, LinkGeneration generation,
                                      std::optional<std::uint32_t> origin, LinkFrame frame,
                                      LinkClock::time_point now, RequestGate gate) {
  std::string peer;
  LinkSession* session = serving_session(state, link_id, &peer);
  if (session == nullptr || !is_peers_own_link_id(state.topology, peer, link_id) || !usable(*session, generation)) {
    return LinkRequestRefusal::NoRoute;
  }
  if (gate == RequestGate::OwnBuild && !session->reads_ordered_changes) return LinkRequestRefusal::NoRoute;
  if (gate == RequestGate::Settled &&
      (now - session->registered_at < kLinkSettleTime || session->egress->pending.load() != 0)) {
    return LinkRequestRefusal::Busy;
  }
  if (!session->outbound) return LinkRequestRefusal::Closed;
  if (origin) {
    auto envelope = broadcast_envelope(state, *origin, frame);
    if (!envelope) return LinkRequestRefusal::Closed;
    frame = std::move(*envelope);
  }
  auto [reply_sender, reply] = rt::oneshot::channel<LinkRequestReply>();
  LinkOutboundMessage message{LinkOutboundKind::Request, std::move(reply_sender), now, std::move(frame), generation};
  if (!queue_link_frame(*session->outbound, session->egress, std::move(message))) return LinkRequestRefusal::Closed;
  return LinkRequestSent{std::move(reply), session->state_signal.subscribe()};
}

// A sent request's session keeps `end` as the end its link was asked for.
LinkRequestOutcome keep_asked_end(LinkState& state, std::int32_t link_id, LinkRequestOutcome sent, LinkEndReason end) {
  if (std::holds_alternative<LinkRequestSent>(sent)) {
    if (LinkSession* session = serving_session(state, link_id); session != nullptr) session->asked_end = std::move(end);
  }
  return sent;
}

}  // namespace

LinkRequestOutcome send_link_request(LinkState& state, std::int32_t link_id, LinkGeneration generation,
                                     std::uint32_t origin_link_id, LinkFrame frame, LinkClock::time_point now) {
  return queue_link_request(state, link_id, generation, origin_link_id, std::move(frame), now, RequestGate::Settled);
}

bool link_peer_is_own_build(LinkState& state, std::int32_t link_id, LinkGeneration generation) {
  const LinkSession* session = serving_session(state, link_id);
  return session != nullptr && usable(*session, generation) && session->reads_ordered_changes;
}

LinkRequestOutcome send_withdrawal_to_own_build(LinkState& state, std::int32_t link_id, LinkGeneration generation,
                                                std::uint32_t origin_link_id, LinkFrame frame, LinkEndReason end,
                                                LinkClock::time_point now) {
  LinkRequestOutcome sent =
      queue_link_request(state, link_id, generation, origin_link_id, std::move(frame), now, RequestGate::OwnBuild);
  return keep_asked_end(state, link_id, std::move(sent), std::move(end));
}

LinkRequestOutcome send_link_kill(LinkState& state, std::int32_t link_id, LinkGeneration generation, LinkFrame frame,
                                  LinkEndReason end, LinkClock::time_point now) {
  LinkRequestOutcome sent =
      queue_link_request(state, link_id, generation, std::nullopt, std::move(frame), now, RequestGate::Any);
  return keep_asked_end(state, link_id, std::move(sent), std::move(end));
}

bool link_is_busy(LinkState& state, std::int32_t link_id, LinkClock::time_point now) {
  const LinkSession* session = serving_session(state, link_id);
  if (session == nullptr) return false;
  if (session->state != LinkSessionState::Synchronized) return true;
  if (now - session->registered_at < kLinkSettleTime) return true;
  return session->egress->blocked.load() != 0;
}

bool peer_name_is_claimable(const LinkState& state, const std::string& name) {
  const LinkTopology& topology = state.topology;
  if (!topology.claimed_peer_names.contains(name)) return false;
  for (const auto& [peer, names] : topology.names_by_peer) {
    if (names.contains(name)) return false;
  }
  if (state.pending_peers.contains(name)) return false;
  const auto session = state.sessions.find(name);
  return session == state.sessions.end() || session->second.state == LinkSessionState::Displaced;
}

std::uint8_t peer_name_in_use(const LinkState& state, const std::string& name) {
  for (const auto& [peer, names] : state.topology.names_by_peer) {
    if (names.contains(name)) return 2;
  }
  if (state.pending_peers.contains(name)) return 1;
  const auto session = state.sessions.find(name);
  if (session != state.sessions.end() && session->second.state != LinkSessionState::Displaced) return 1;
  return 0;
}

namespace {

std::optional<std::vector<LinkDelivery>> synchronized_broadcast(LinkState& state, std::uint32_t origin_link_id,
                                                                const LinkFrame& frame, bool korvane_only) {
  auto envelope = broadcast_envelope(state, origin_link_id, frame);
  if (!envelope) return std::nullopt;
  std::vector<LinkDelivery> deliveries;
  for (auto& [name, session] : state.sessions) {
    if (session.state != LinkSessionState::Synchronized || !session.outbound) continue;
    if (korvane_only && session.dialect != static_cast<std::uint8_t>(server_link_transport::LinkDialect::Korvane)) {
      continue;
    }
    deliveries.push_back(LinkDelivery{*session.outbound, session.egress, session.generation, *envelope});
  }
  return deliveries;
}

}  // namespace

std::optional<std::vector<LinkDelivery>> prepare_link_broadcast(LinkState& state, std::uint32_t origin_link_id,
                                                                LinkFrame frame) {
  return synchronized_broadcast(state, origin_link_id, frame, link_extension::is_address_ban_frame(frame));
}

std::optional<std::vector<LinkDelivery>> prepare_korvane_link_broadcast(LinkState& state,
                                                                        std::uint32_t origin_link_id,
                                                                        LinkFrame frame) {
  return synchronized_broadcast(state, origin_link_id, frame, true);
}

std::optional<LinkFanout> prepare_link_fanout(LinkState& state, std::vector<LinkFrame> messages,
                                              const std::vector<std::string>& excluded) {
  const bool fits = std::all_of(messages.begin(), messages.end(), [&](const LinkFrame& message) {
    return message.payload.size() <= state.max_frame_length;
  });
  if (!fits) return std::nullopt;
  LinkFanout fanout{std::move(messages), {}};
  for (auto& [name, session] : state.sessions) {
    if (std::find(excluded.begin(), excluded.end(), name) != excluded.end()) continue;
    if (session.state != LinkSessionState::Synchronized || !session.outbound) continue;
    fanout.targets.emplace_back(session.generation, *session.outbound);
  }
  return fanout;
}

std::optional<LinkRouteMessage> prepare_link_route_message(LinkState& state, std::int32_t link_id,
                                                           LinkGeneration generation, std::uint32_t source_link_id,
                                                           LinkFrame frame) {
  auto routed = routed_frame(state, link_id, generation, source_link_id, std::move(frame));
  if (!routed) return std::nullopt;
  LinkSession& session = *routed->first;
  return LinkRouteMessage{plain_message(std::move(routed->second), generation, LinkClock::now()), *session.outbound,
                          session.egress};
}

std::optional<std::vector<LinkDelivery>> prepare_link_envelope(LinkState& state, std::uint32_t origin_link_id,
                                                               LinkFrame frame, std::int32_t link_id,
                                                               LinkGeneration generation) {
  auto envelope = broadcast_envelope(state, origin_link_id, frame);
  if (!envelope) return std::nullopt;
  LinkSession* session = serving_session(state, link_id);
  if (session == nullptr || !usable(*session, generation)) return std::nullopt;
  std::vector<LinkDelivery> deliveries;
  if (session->outbound) {
    deliveries.push_back(LinkDelivery{*session->outbound, session->egress, generation, std::move(*envelope)});
  }
  return deliveries;
}

void flush_link_outbox(std::vector<LinkDelivery> deliveries) {
  const auto now = LinkClock::now();
  for (auto& delivery : deliveries) {
    (void)queue_link_frame(delivery.sender, delivery.egress,
                           plain_message(std::move(delivery.frame), delivery.generation, now));
  }
}

}  // namespace korvane::server_link
