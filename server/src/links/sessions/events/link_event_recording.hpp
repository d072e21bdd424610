#pragma once
// Recording what happens to links: an event keeps the latest status of a configured host and
// raises the operator notice of its kind; the refusals a caller can provoke before it proves
// anything raise at most one notice per kind and remote address a minute. A link's end announces
// every server lost with it, newest first, and records how each one left (the recently closed
// record and the bounded departure list).

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "links/runtime/link_directory.hpp"
#include "links/runtime/link_notices.hpp"
#include "links/runtime/link_runtime.hpp"
#include "links/runtime/link_state.hpp"
#include "rt/awaitable.hpp"

namespace korvane::server_link {

inline constexpr std::chrono::seconds kRefusalNoticeInterval{60};

// On the locked link state. Never waits.
void record_link_event(LinkRuntime& runtime, LinkState& state, LinkTopologyEvent event,
                       LinkClock::time_point now = LinkClock::now());
// The same under the link-state lock, for callers that do not hold it.
rt::Awaitable<void> report_link_event(LinkRuntime& runtime, LinkTopologyEvent event);

// A server that ended with a link: the neighbour itself (no parent) or a server behind it.
struct LostServer {
  std::string name;
  std::optional<std::string> parent;
};
// From the last element to the first: the close reason of each (the given one for the
// neighbour, ParentLost for a server behind it), its recently closed kind, its notice.
// The lost servers of removal records, in their order.
std::vector<LostServer> lost_servers(std::span<const RemovedServer> removed);
void announce_lost_servers(LinkRuntime& runtime, std::span<const LostServer> lost, const LinkCloseReason& reason);

// One departure per removed server, the oldest dropped past kLinkDepartureRecords.
void record_link_departures(LinkState& state, std::span<const RemovedServer> removed, const LinkEndReason& reason,
                            LinkClock::time_point now = LinkClock::now());

}  // namespace korvane::server_link
