#include "links/sessions/frame_loop/broadcast_envelope.hpp"

#include <algorithm>
#include <utility>

#include "links/extension/link_frame_adaptation.hpp"
#include "links/runtime/pushed_state_broadcast.hpp"
#include "links/transport/change_order.hpp"
#include "message_types.hpp"
#include "messages/links/link_envelope.hpp"
#include "messages/links/ordered_change.hpp"

namespace korvane::server_link {
namespace {

using server_link_transport::LinkDialect;

bool awaits_commit_or_synchronized(const LinkSession& session) {
  return session.state == LinkSessionState::AwaitingCommit || session.state == LinkSessionState::Synchronized;
}

// SlavaNap24 and Korvane peers read the same rows; the two older kinds each stand alone.
std::uint8_t dialect_class(std::uint8_t dialect) {
  return dialect == static_cast<std::uint8_t>(LinkDialect::Korvane) ? static_cast<std::uint8_t>(LinkDialect::SlavaNap24)
                                                                     : dialect;
}

bool is_initial_list_row(std::uint16_t type) { return type >= 8023 && type <= 8026; }

LinkDialect dialect_of(const LinkSession& session) { return static_cast<LinkDialect>(session.dialect); }

// The copy for one target: `envelope` when the frame suits the target as it is, a new envelope
// from `origin` around the adapted frame, none when the target gets nothing (or the new
// envelope would not fit).
std::optional<LinkFrame> copy_for(const LinkState& state, const LinkSession& target, const LinkFrame& inner,
                                  const LinkFrame& envelope, std::int32_t origin, LinkDialect source,
                                  bool sync_registered) {
  // A change's order goes on only to peers that read it: every other peer is sent the change
  // inside as it always was.
  // The operator a change was credited to goes with the order.
  std::optional<LinkFrame> plain;
  std::optional<LinkFrame> uncredited;
  if (inner.type == protocol::kLinkCreditedChangeType && !target.reads_ordered_changes) {
    auto decoded = protocol::decode_credited_change(inner);
    if (!decoded) return std::nullopt;
    uncredited = std::move(decoded->inner);
  }
  const LinkFrame& change = uncredited ? *uncredited : inner;
  if (change.type == protocol::kLinkOrderedChangeType && !target.reads_ordered_changes) {
    auto decoded = protocol::decode_ordered_change(change);
    // A held channel setting means nothing without its order: such a peer gets none.
    if (!decoded || decoded->inner.type == protocol::kLinkChannelSettingType) return std::nullopt;
    plain = std::move(decoded->inner);
  } else if (inner.type == protocol::kLinkAccountUpdateType && !target.reads_ordered_changes) {
    plain = server_link_transport::without_registration_order(inner);
  }
  if (plain) {
    auto adapted = link_extension::adapt_frame_for_peer(source, dialect_of(target), *plain, sync_registered);
    if (adapted.outcome == link_extension::AdaptationOutcome::Dropped) return std::nullopt;
    const LinkFrame& sent = adapted.outcome == link_extension::AdaptationOutcome::Replaced ? *adapted.frame : *plain;
    auto wrapped =
        protocol::encode_link_routed_message(origin, sent, static_cast<std::size_t>(state.max_frame_length));
    if (!wrapped) return std::nullopt;
    return std::move(*wrapped);
  }
  auto adapted = link_extension::adapt_frame_for_peer(source, dialect_of(target), inner, sync_registered);
  switch (adapted.outcome) {
    case link_extension::AdaptationOutcome::Unchanged:
      return envelope;
    case link_extension::AdaptationOutcome::Replaced: {
      auto wrapped = protocol::encode_link_routed_message(origin, *adapted.frame,
                                                          static_cast<std::size_t>(state.max_frame_length));
      if (!wrapped) return std::nullopt;
      return std::move(*wrapped);
    }
    case link_extension::AdaptationOutcome::Dropped:
      return std::nullopt;
  }
  return std::nullopt;
}

// The copies of an envelope from the own link id for every synchronized session but the
// excluded one, in name order.
LinkForwardList synchronized_copies(LinkState& state, std::int32_t own_link_id, const LinkFrame& frame,
                                    const LinkFrame& envelope, const std::string& excluded, LinkDialect source,
                                    bool sync_registered) {
  LinkForwardList forward;
  for (auto& [name, session] : state.sessions) {
    if (name == excluded || session.state != LinkSessionState::Synchronized || !session.outbound) continue;
    auto copy = copy_for(state, session, frame, envelope, own_link_id, source, sync_registered);
    if (!copy) continue;
    forward.push_back(LinkDelivery{*session.outbound, session.egress, session.generation, std::move(*copy)});
  }
  return forward;
}

// The same copies in the outbox of every session but the excluded one that is still in its
// initial exchange.
void hold_for_forming(LinkState& state, std::int32_t own_link_id, const LinkFrame& frame, const LinkFrame& envelope,
                      const std::string& excluded, LinkDialect source, bool sync_registered) {
  for (auto& [name, session] : state.sessions) {
    if (name == excluded || !in_initial_exchange(session.state) || !session.outbound) continue;
    auto copy = copy_for(state, session, frame, envelope, own_link_id, source, sync_registered);
    if (copy) append_link_outbox(session, std::move(*copy));
  }
}

}  // namespace

std::expected<UnwrappedBroadcast, BroadcastRefusal> unwrap_broadcast_envelope(LinkState& state,
                                                                              const std::string& peer,
                                                                              LinkGeneration generation,
                                                                              const LinkFrame& envelope,
                                                                              bool copy_sync_rows,
                                                                              bool sync_registered,
                                                                              LinkClock::time_point now) {
  const auto found = state.sessions.find(peer);
  if (found == state.sessions.end()) return std::unexpected(BroadcastRefusal::Discard);
  const LinkSession& session = found->second;
  if (session.generation != generation) return std::unexpected(BroadcastRefusal::Violation);
  const auto limit = static_cast<std::size_t>(state.max_frame_length);
  auto decoded = protocol::decode_link_routed_message(envelope, limit);
  if (!decoded.ok()) {
    const auto link_id = protocol::peek_routed_message_target(envelope, limit);
    if (!link_id || !route_leads_to(state, *link_id, peer) || !awaits_commit_or_synchronized(session)) {
      return std::unexpected(BroadcastRefusal::Discard);
    }
    for (const auto& name : state.topology.claimed_peer_names) {
      if (name == peer) continue;
      auto target = state.sessions.find(name);
      if (target == state.sessions.end() || target->second.state != LinkSessionState::Synchronized ||
          !target->second.outbound) {
        continue;
      }
      LinkOutboundMessage message{.enqueued_at = now, .frame = envelope, .generation = target->second.generation};
      queue_link_frame(*target->second.outbound, target->second.egress, std::move(message));
    }
    return std::unexpected(BroadcastRefusal::RelayedUnchanged);
  }
  protocol::RoutedMessage& routed = *decoded.record();
  if (!route_leads_to(state, routed.route, peer) || routed.inner_type == 0 || !awaits_commit_or_synchronized(session)) {
    return std::unexpected(BroadcastRefusal::Discard);
  }
  UnwrappedBroadcast out{LinkFrame{routed.inner_type, std::move(routed.inner_payload)}, routed.route, {}, {}};
  const bool never_forwarded = routed.inner_type == 8011 || routed.inner_type == 8027;
  const bool list_row = is_initial_list_row(routed.inner_type);
  if (never_forwarded || (list_row && !copy_sync_rows)) return out;
  HeldBroadcast held{envelope, routed.route, session.dialect, list_row, sync_registered, {}};
  bool some_not_synchronized = false;
  for (const auto& name : state.topology.claimed_peer_names) {
    if (name == peer) continue;
    auto target = state.sessions.find(name);
    if (target == state.sessions.end() || target->second.state != LinkSessionState::Synchronized) {
      some_not_synchronized = true;
      continue;
    }
    held.forwarded.emplace_back(name, target->second.generation);
    if (list_row && dialect_class(target->second.dialect) != dialect_class(session.dialect)) continue;
    if (!target->second.outbound) continue;
    auto copy = copy_for(state, target->second, out.inner, envelope, routed.route, dialect_of(session), sync_registered);
    if (!copy) continue;
    if (dialect_of(target->second) != LinkDialect::Korvane) out.other_kinds.push_back(out.forward.size());
    out.forward.push_back(
        LinkDelivery{*target->second.outbound, target->second.egress, target->second.generation, std::move(*copy)});
  }
  if (some_not_synchronized) out.held = std::move(held);
  return out;
}

bool route_leads_to(const LinkState& state, std::int32_t link_id, const std::string& peer) {
  const auto route = state.topology.server_name_by_link_id.find(link_id);
  return route != state.topology.server_name_by_link_id.end() && route->second == peer;
}

std::optional<std::int32_t> check_direct_link_route(const LinkState& state, const std::string& peer,
                                                    LinkGeneration generation) {
  const auto found = state.sessions.find(peer);
  if (found == state.sessions.end() || found->second.generation != generation ||
      !awaits_commit_or_synchronized(found->second)) {
    return std::nullopt;
  }
  for (const auto* ids : {&state.topology.link_id_by_peer_name, &state.topology.alternate_link_id_by_peer_name}) {
    const auto own = ids->find(peer);
    if (own != ids->end() && state.topology.server_name_by_link_id.contains(own->second)) return own->second;
  }
  return std::nullopt;
}

std::optional<LinkForwardList> build_broadcast_fanout(LinkState& state, std::int32_t own_link_id,
                                                      const LinkFrame& frame, const std::string& excluded,
                                                      LinkDialect source, bool sync_registered) {
  auto envelope =
      protocol::encode_link_routed_message(own_link_id, frame, static_cast<std::size_t>(state.max_frame_length));
  if (!envelope) return std::nullopt;
  return synchronized_copies(state, own_link_id, frame, *envelope, excluded, source, sync_registered);
}

std::optional<LinkForwardList> build_broadcast_fanout_holding_forming(LinkState& state, std::int32_t own_link_id,
                                                                      const LinkFrame& frame,
                                                                      const std::string& excluded, LinkDialect source,
                                                                      bool sync_registered) {
  auto envelope =
      protocol::encode_link_routed_message(own_link_id, frame, static_cast<std::size_t>(state.max_frame_length));
  if (!envelope) return std::nullopt;
  hold_for_forming(state, own_link_id, frame, *envelope, excluded, source, sync_registered);
  return synchronized_copies(state, own_link_id, frame, *envelope, excluded, source, sync_registered);
}

std::optional<LinkForwardList> build_broadcast_towards(LinkState& state, std::int32_t own_link_id,
                                                       const LinkFrame& frame, std::int32_t link_id,
                                                       LinkGeneration generation) {
  auto envelope =
      protocol::encode_link_routed_message(own_link_id, frame, static_cast<std::size_t>(state.max_frame_length));
  if (!envelope) return std::nullopt;
  LinkForwardList forward;
  LinkSession* session = serving_session(state, link_id);
  if (session == nullptr || session->generation != generation || session->state != LinkSessionState::Synchronized ||
      !session->outbound) {
    return forward;
  }
  auto copy = copy_for(state, *session, frame, *envelope, own_link_id, LinkDialect::Korvane, false);
  if (copy) forward.push_back(LinkDelivery{*session->outbound, session->egress, session->generation, std::move(*copy)});
  return forward;
}

bool hold_own_broadcast_for_forming_links(LinkState& state, std::int32_t own_link_id, const LinkFrame& frame,
                                          LinkDialect source) {
  auto envelope =
      protocol::encode_link_routed_message(own_link_id, frame, static_cast<std::size_t>(state.max_frame_length));
  if (!envelope) return false;
  hold_for_forming(state, own_link_id, frame, *envelope, std::string(), source, false);
  return true;
}

LinkForwardList own_kind_copies(LinkForwardList forward, const std::vector<std::size_t>& other_kinds) {
  LinkForwardList kept;
  for (std::size_t i = 0; i < forward.size(); ++i) {
    if (std::ranges::find(other_kinds, i) == other_kinds.end()) kept.push_back(std::move(forward[i]));
  }
  return kept;
}

void send_forward_list(LinkForwardList forward) { flush_link_outbox(std::move(forward)); }

void hold_link_copies(LinkState& state, const std::string& peer, const LinkFrame& inner, const HeldBroadcast& held) {
  const auto now = LinkClock::now();
  const auto source = static_cast<LinkDialect>(held.source_dialect);
  for (const auto& name : state.topology.claimed_peer_names) {
    if (name == peer) continue;
    const auto found = state.sessions.find(name);
    if (found == state.sessions.end()) continue;
    LinkSession& session = found->second;
    const bool forming = in_initial_exchange(session.state);
    if (!session.outbound || (!forming && session.state != LinkSessionState::Synchronized)) continue;
    if (std::ranges::find(held.forwarded, std::pair{name, session.generation}) != held.forwarded.end()) continue;
    if (held.list_row && dialect_class(session.dialect) != dialect_class(held.source_dialect)) continue;
    if (held.own_kind_only && dialect_of(session) != LinkDialect::Korvane) continue;
    auto copy = copy_for(state, session, inner, held.envelope, held.route, source, held.sync_registered);
    if (!copy) continue;
    if (forming) {
      append_link_outbox(session, std::move(*copy));
    } else {
      (void)queue_link_frame(*session.outbound, session.egress,
                             LinkOutboundMessage{LinkOutboundKind::Frame, std::nullopt, now, std::move(*copy),
                                                 session.generation});
    }
  }
}

}  // namespace korvane::server_link
