#include "links/runtime/link_transitions.hpp"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "links/runtime/link_sends.hpp"
#include "links/runtime/link_topology.hpp"

namespace korvane::server_link {
namespace {

LinkInvariantBroken broken(std::string_view what) {
  std::string line(kLinkInvariantLine);
  line.append(" detail=");
  line.append(what);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  assert(false && "a prepared link change broke its invariant");
  return LinkInvariantBroken{what};
}

LinkSession* find_session(LinkState& state, const std::string& name) {
  const auto found = state.sessions.find(name);
  return found == state.sessions.end() ? nullptr : &found->second;
}

void set_state(LinkSession& session, LinkControlWriteGuard& guard, LinkSessionState next) {
  session.state = next;
  guard->state = next;
}

// State 4, the signal (the control's watch: one channel), no writer queue and no pending
// topology; the outbox where asked.
void displace(LinkSession& session, bool empty_outbox) {
  session.state = LinkSessionState::Displaced;
  session.state_signal.send();
  session.outbound.reset();
  session.pending_topology.clear();
  if (empty_outbox) session.outbox.clear();
}

bool advance(LinkState& state, LinkControlItem item, LinkSessionState from, LinkSessionState to) {
  LinkSession* session = find_session(state, item.peer_name);
  if (session == nullptr || session->generation != item.generation || session->state != from) return false;
  set_state(*session, item.guard, to);
  return true;
}

}  // namespace

bool reserve_pending_peer(LinkState& state, const std::string& name, LinkGeneration generation) {
  if (!peer_name_is_claimable(state, name)) return false;
  state.pending_peers[name] = PendingLinkPeer{std::nullopt, generation, LinkDirection::Outbound};
  return true;
}

void release_pending_peer(LinkState& state, const std::string& name, LinkGeneration generation) {
  if (const auto pending = state.pending_peers.find(name);
      pending != state.pending_peers.end() && pending->second.generation == generation) {
    state.pending_peers.erase(pending);
  }
}

bool abort_unsynchronized_session(LinkState& state, const std::string& name, LinkGeneration generation) {
  release_pending_peer(state, name, generation);
  LinkSession* session = find_session(state, name);
  if (session == nullptr || session->generation != generation) return false;
  if (session->state != LinkSessionState::Registered && session->state != LinkSessionState::InitialSync) return false;
  forget_link_peer(state, name);
  displace(*session, true);
  return true;
}

bool disconnect_link_sessions(LinkState& state, std::vector<LinkControlItem> items) {
  const bool all_live = std::all_of(items.begin(), items.end(), [&](const LinkControlItem& item) {
    const LinkSession* session = find_session(state, item.peer_name);
    return session != nullptr && session->generation == item.generation &&
           session->state != LinkSessionState::Displaced;
  });
  if (!all_live) return false;
  for (auto& item : items) {
    LinkSession* session = find_session(state, item.peer_name);
    if (session == nullptr) {
      (void)broken("prepared disconnect session");
      return false;
    }
    forget_link_peer(state, item.peer_name);
    displace(*session, true);
    item.guard->state = LinkSessionState::Displaced;
  }
  return true;
}

bool mark_session_initial_sync(LinkState& state, LinkControlItem item) {
  return advance(state, std::move(item), LinkSessionState::Registered, LinkSessionState::InitialSync);
}

bool mark_session_awaiting_commit(LinkState& state, LinkControlItem item) {
  return advance(state, std::move(item), LinkSessionState::InitialSync, LinkSessionState::AwaitingCommit);
}

bool commit_pending_topology_entries(LinkState& state, std::optional<std::vector<PendingTopologyTarget>>& targets) {
  std::optional<std::vector<PendingTopologyTarget>> taken = std::exchange(targets, std::nullopt);
  if (!taken) return true;
  const bool all_waiting = std::all_of(taken->begin(), taken->end(), [&](const PendingTopologyTarget& target) {
    const LinkSession* session = find_session(state, target.peer_name);
    return session != nullptr && session->generation == target.generation &&
           session->state == LinkSessionState::AwaitingCommit;
  });
  if (!all_waiting) return false;
  for (auto& target : *taken) {
    LinkSession* session = find_session(state, target.peer_name);
    if (session == nullptr) {
      (void)broken("prepared pending topology target");
      return false;
    }
    for (auto& entry : target.entries) {
      const auto existing = std::find_if(session->pending_topology.begin(), session->pending_topology.end(),
                                         [&](const PendingTopologyEntry& held) { return held.entry_key == entry.entry_key; });
      if (existing != session->pending_topology.end()) {
        existing->event_id = entry.event_id;
        existing->event_frame = std::move(entry.event_frame);
        existing->delivery_frame = std::move(entry.delivery_frame);
        continue;
      }
      if (!entry.delivery_queue) {
        (void)broken("new pending topology entry owns a sender");
        return false;
      }
      session->pending_topology.push_back(std::move(entry));
    }
  }
  return true;
}

std::expected<std::vector<LinkGeneration>, LinkInvariantBroken> commit_prepared_topology(LinkState& state,
                                                                                        PreparedTopology prepared) {
  LinkSession* synchronizing = find_session(state, prepared.peer_name);
  if (synchronizing == nullptr) return std::unexpected(broken("prepared synchronized link session"));
  for (const auto& item : prepared.displaced) {
    if (find_session(state, item.peer_name) == nullptr) {
      return std::unexpected(broken("prepared displaced link session"));
    }
  }
  // Every event must find its entry before anything changes.
  {
    std::vector<bool> used(synchronizing->pending_topology.size(), false);
    for (const auto& event : prepared.events) {
      bool found = false;
      for (std::size_t i = 0; i < used.size() && !found; ++i) {
        const auto& entry = synchronizing->pending_topology[i];
        if (!used[i] && entry.event_id == event.event_id && entry.event_frame == event.event_frame) {
          used[i] = true;
          found = true;
        }
      }
      if (!found) return std::unexpected(broken("prepared pending topology event"));
    }
  }

  state.topology = std::move(prepared.topology);
  for (const auto& name : prepared.released_pending_names) state.pending_peers.erase(name);

  std::vector<LinkGeneration> displaced;
  displaced.reserve(prepared.displaced.size());
  for (auto& item : prepared.displaced) {
    LinkSession& session = *find_session(state, item.peer_name);
    displace(session, false);
    item.guard->state = LinkSessionState::Displaced;
    displaced.push_back(item.generation);
  }

  const auto now = LinkClock::now();
  const LinkGeneration generation = prepared.message_generation;
  std::vector<PendingTopologyEntry> remaining = std::move(synchronizing->pending_topology);
  synchronizing->pending_topology.clear();
  std::vector<PendingTopologyEntry> committed;
  for (const auto& event : prepared.events) {
    const auto match = std::find_if(remaining.begin(), remaining.end(), [&](const PendingTopologyEntry& entry) {
      return entry.event_id == event.event_id && entry.event_frame == event.event_frame;
    });
    committed.push_back(std::move(*match));
    remaining.erase(match);
  }
  remaining.clear();
  for (auto& entry : committed) {
    if (!entry.delivery_queue) continue;
    (void)queue_link_frame(*entry.delivery_queue, nullptr,
                           LinkOutboundMessage{LinkOutboundKind::Frame, std::nullopt, now,
                                               std::move(entry.delivery_frame), generation});
  }
  committed.clear();

  std::deque<LinkOutboxItem> outbox = std::move(synchronizing->outbox);
  synchronizing->outbox.clear();
  set_state(*synchronizing, prepared.control_guard, LinkSessionState::Synchronized);
  // The outbox's bytes were counted when each frame was appended; one that cannot be queued
  // any more is taken off the count again.
  for (std::size_t i = 0; i < outbox.size(); ++i) {
    const std::size_t bytes = outbox[i].frame.payload.size();
    const bool queued = i < prepared.outbox_queues.size() &&
                        prepared.outbox_queues[i].send(LinkOutboundMessage{
                            LinkOutboundKind::Frame, std::nullopt, now, std::move(outbox[i].frame), generation});
    if (!queued && synchronizing->egress) synchronizing->egress->subtract_written(bytes);
  }
  return displaced;
}

}  // namespace korvane::server_link
