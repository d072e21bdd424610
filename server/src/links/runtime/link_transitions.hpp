#pragma once
// Every change of a link session's state and every installation of a new topology, on the
// locked link state. The callers hold the link-state lock and the write guards of the sessions'
// controls (taken in that order); each operation checks name, generation and state again, and
// the ones that change several sessions check them all before they change any.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "links/runtime/link_state.hpp"

namespace korvane::server_link {

// A session a transition names: its link name, the write guard of its control, its generation.
struct LinkControlItem {
  std::string peer_name;
  LinkControlWriteGuard guard;
  LinkGeneration generation = 0;
};

struct PendingTopologyEvent {
  std::uint32_t event_id = 0;
  LinkFrame event_frame;
};

struct PreparedTopology {
  std::string peer_name;
  std::vector<PendingTopologyEvent> events;
  std::vector<LinkOutboundSender> outbox_queues;  // one per outbox frame, in outbox order
  std::vector<std::string> released_pending_names;
  std::vector<LinkControlItem> displaced;
  LinkControlWriteGuard control_guard;
  LinkGeneration message_generation = 0;
  LinkTopology topology;
};

struct PendingTopologyTarget {
  std::string peer_name;
  std::vector<PendingTopologyEntry> entries;
  LinkGeneration generation = 0;
};

// A preparation that broke one of the commit's invariants: the link it belongs to must end.
struct LinkInvariantBroken {
  std::string_view what;
};
// "KORVANE_SERVER_LINK_DEGRADED error_id=internal-invariant" with the message; asserts in debug
// builds so that the fault is seen where it is made.
inline constexpr std::string_view kLinkInvariantLine = "KORVANE_SERVER_LINK_DEGRADED error_id=internal-invariant";

bool reserve_pending_peer(LinkState& state, const std::string& name, LinkGeneration generation);
// Lets go of the name's reservation when it is still the generation's; a later attempt's is kept.
void release_pending_peer(LinkState& state, const std::string& name, LinkGeneration generation);
bool abort_unsynchronized_session(LinkState& state, const std::string& name, LinkGeneration generation);
bool disconnect_link_sessions(LinkState& state, std::vector<LinkControlItem> items);
bool mark_session_initial_sync(LinkState& state, LinkControlItem item);
bool mark_session_awaiting_commit(LinkState& state, LinkControlItem item);
bool commit_pending_topology_entries(LinkState& state, std::optional<std::vector<PendingTopologyTarget>>& targets);
// The generations of the displaced sessions, in input order.
[[nodiscard]] std::expected<std::vector<LinkGeneration>, LinkInvariantBroken> commit_prepared_topology(
    LinkState& state, PreparedTopology prepared);

}  // namespace korvane::server_link
