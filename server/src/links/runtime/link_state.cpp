#include "links/runtime/link_state.hpp"

#include <utility>

#include "ascii_case.hpp"

namespace korvane::server_link {

void forget_host_outcomes(LinkState& state, std::string_view host) {
  const std::string lowered = encoding::ascii_lowercase(host);
  state.link_status_by_host.erase(lowered);
  state.name_clash_hosts.erase(lowered);
  std::erase_if(state.departures,
                [&](const LinkDeparture& departure) { return encoding::ascii_lowercase(departure.host) == lowered; });
}

LinkEgress::LinkEgress() : overflow_signal(rt::watch::channel().first), overflow_watch(overflow_signal.subscribe()) {}

void LinkEgress::add_queued(std::size_t bytes) {
  const std::uint64_t total = queued_bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  if (total > kLinkQueuedBytesCap && !overflow.exchange(true, std::memory_order_acq_rel)) {
    overflow_signal.send();
  }
}

void LinkEgress::subtract_written(std::size_t bytes) {
  std::uint64_t current = queued_bytes.load(std::memory_order_relaxed);
  while (!queued_bytes.compare_exchange_weak(current, current >= bytes ? current - bytes : 0,
                                             std::memory_order_relaxed)) {
  }
}

LinkSession new_link_session(LinkGeneration generation, std::optional<LinkOutboundSender> outbound,
                             LinkClock::time_point now) {
  // The control's watch starts with no receiver of its own: a publication reaches only the
  // subscriptions handed out since (the writer's, a request's).
  auto [signal, first_receiver] = rt::watch::channel();
  rt::watch::Sender<void> state_signal = signal;
  LinkSession session{
      .pending_topology = {},
      .outbox = {},
      .registered_at = now,
      .control = std::make_shared<LinkSessionControlLock>(
          LinkSessionControl{std::move(signal), generation, LinkSessionState::Registered}),
      .state_signal = std::move(state_signal),
      .egress = std::make_shared<LinkEgress>(),
      .generation = generation,
      .outbound = std::move(outbound),
  };
  return session;
}

LinkSession* serving_session(LinkState& state, std::int32_t link_id, std::string* peer_name) {
  const auto route = state.topology.server_name_by_link_id.find(link_id);
  if (route == state.topology.server_name_by_link_id.end()) return nullptr;
  const auto session = state.sessions.find(route->second);
  if (session == state.sessions.end()) return nullptr;
  if (peer_name != nullptr) *peer_name = route->second;
  return &session->second;
}

bool is_peers_own_link_id(const LinkTopology& topology, const std::string& peer, std::int32_t link_id) {
  const auto first = topology.link_id_by_peer_name.find(peer);
  if (first != topology.link_id_by_peer_name.end() && first->second == link_id) return true;
  const auto second = topology.alternate_link_id_by_peer_name.find(peer);
  return second != topology.alternate_link_id_by_peer_name.end() && second->second == link_id;
}

bool queue_link_frame(LinkOutboundSender& sender, const std::shared_ptr<LinkEgress>& egress,
                      LinkOutboundMessage message) {
  const std::size_t bytes = message.frame.payload.size();
  if (!sender.send(std::move(message))) return false;
  if (egress) egress->add_queued(bytes);
  return true;
}

}  // namespace korvane::server_link
