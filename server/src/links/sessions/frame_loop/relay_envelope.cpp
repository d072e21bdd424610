#include "links/sessions/frame_loop/relay_envelope.hpp"

#include <string_view>
#include <utility>

#include "cp932.hpp"
#include "utf8.hpp"
#include "links/sessions/frame_loop/broadcast_envelope.hpp"
#include "links/runtime/link_event_handler.hpp"
#include "links/runtime/link_sends.hpp"
#include "links/sessions/frame_loop/link_event_handoff.hpp"
#include "messages/links/link_envelope.hpp"

namespace korvane::server_link {
namespace {

// Two types that never travel in a relay envelope: the transfer answer and 8118.
constexpr std::uint16_t kTransferAnswerType = 642;
constexpr std::uint16_t kNeverRelayedType = 8118;

void write_line(const RelayContext& context, std::string_view line) {
  if (context.log) context.log(line);
}

bool is_synchronized_with(const LinkState& state, const std::string& peer, LinkGeneration generation) {
  const auto found = state.sessions.find(peer);
  return found != state.sessions.end() && found->second.generation == generation &&
         found->second.state == LinkSessionState::Synchronized;
}

// A response whose addressing and text (in the text encoding of the link) read well goes to the
// user-message router, when one is installed, and is accepted. One that does not read ends the
// link.
rt::Awaitable<LinkFrameOutcome> take_relayed_response(const RelayContext& context, const LinkFrame& response,
                                                      std::int32_t source_link_id) {
  auto decoded = protocol::decode_link_user_message(response, static_cast<std::size_t>(context.max_payload_length));
  if (!decoded.ok()) co_return LinkFrameOutcome::Terminate;
  std::uint8_t dialect = 2;
  {
    auto state = co_await context.runtime.link_state().lock();
    dialect = query_link_session_dialect(*state, source_link_id, context.generation);
  }
  const bool utf8 = dialect == 1;
  const protocol::LinkUserMessage& record = *decoded.record();
  const bool readable = utf8 ? encoding::is_valid_utf8(record.inner_payload.view())
                             : encoding::decode_cp932_text(record.inner_payload.view()).has_value();
  if (!readable) co_return LinkFrameOutcome::Terminate;
  std::shared_ptr<LinkUserMessageRouter> router = context.runtime.user_message_router();
  if (router) {
    LinkUserDelivery delivery{static_cast<std::uint32_t>(source_link_id), context.generation, utf8,
                              record.user.to_string(), LinkFrame{record.inner_type, record.inner_payload}};
    co_await router->route_user_message(std::move(delivery));
  }
  co_return LinkFrameOutcome::Forward;
}

}  // namespace

bool forward_relay_envelope(LinkState& state, const std::string& peer, LinkGeneration generation,
                            std::int32_t source_link_id, std::int32_t destination_link_id, const LinkFrame& envelope,
                            LinkClock::time_point now) {
  if (!is_synchronized_with(state, peer, generation) || !route_leads_to(state, source_link_id, peer)) return false;
  const auto next_hop = state.topology.server_name_by_link_id.find(destination_link_id);
  if (next_hop == state.topology.server_name_by_link_id.end() || next_hop->second == peer) return false;
  const auto next = state.sessions.find(next_hop->second);
  if (next == state.sessions.end() || next->second.state != LinkSessionState::Synchronized || !next->second.outbound) {
    return false;
  }
  LinkOutboundMessage message{.enqueued_at = now, .frame = envelope, .generation = next->second.generation};
  return queue_link_frame(*next->second.outbound, next->second.egress, std::move(message));
}

bool is_canonical_relay_source(const LinkState& state, const std::string& peer, LinkGeneration generation,
                               std::int32_t source_link_id) {
  return is_synchronized_with(state, peer, generation) && route_leads_to(state, source_link_id, peer);
}

rt::Awaitable<LinkFrameOutcome> handle_relay_envelope(RelayContext context, const LinkFrame& envelope) {
  auto decoded = protocol::decode_link_relay_envelope(envelope, static_cast<std::size_t>(context.max_payload_length));
  if (!decoded.ok()) {
    write_line(context, "KORVANE_SERVER_LINK_RELAY_DEGRADED error_id=relay-8007-unreadable\n");
    co_return LinkFrameOutcome::Consume;
  }
  const protocol::RelayEnvelope& relay = *decoded.record();
  if (relay.inner_type == kTransferAnswerType || relay.inner_type == kNeverRelayedType) {
    write_line(context, "KORVANE_SERVER_LINK_RELAY_DEGRADED error_id=relay-8007-not-in-transit inner=" +
                            std::to_string(relay.inner_type) + "\n");
    co_return LinkFrameOutcome::Consume;
  }
  if (relay.destination != context.own_link_id) {
    bool queued = false;
    {
      auto state = co_await context.runtime.link_state().lock();
      queued = forward_relay_envelope(*state, context.peer, context.generation, relay.origin, relay.destination,
                                      envelope);
    }
    co_return queued ? LinkFrameOutcome::Forward : LinkFrameOutcome::Terminate;
  }
  bool canonical = false;
  {
    auto state = co_await context.runtime.link_state().lock();
    canonical = is_canonical_relay_source(*state, context.peer, context.generation, relay.origin);
  }
  if (!canonical) {
    write_line(context, "KORVANE_SERVER_LINK_RELAY_DEGRADED error_id=relay-8007-off-canonical-route\n");
    co_return LinkFrameOutcome::Consume;
  }
  if (relay.inner_type == kLinkResponseType) {
    const LinkFrame response{relay.inner_type, relay.inner_payload};
    co_return co_await take_relayed_response(context, response, relay.origin);
  }
  // Relayed events are applied by the link-event handler; without one they are accepted as they are.
  const LinkFrame inner{relay.inner_type, relay.inner_payload};
  const LinkFrameOutcome outcome = co_await hand_off_relayed_event(context.runtime, context.generation, relay.origin, inner);
  co_return outcome;
}

rt::Awaitable<LinkFrameOutcome> handle_direct_relayed_response(RelayContext context, const LinkFrame& response) {
  bool synchronized = false;
  {
    auto state = co_await context.runtime.link_state().lock();
    synchronized = is_synchronized_with(*state, context.peer, context.generation);
  }
  if (!synchronized) co_return LinkFrameOutcome::Terminate;
  co_return co_await take_relayed_response(context, response, context.peer_link_id);
}

}  // namespace korvane::server_link
