#pragma once
// The blocking step that gathers a new link's initial synchronisation from the link sync
// source: the snapshot, then (when wanted) the point balances, then (when wanted) the online
// names. The link layer runs it once per link on the blocking pool.

#include <expected>
#include <memory>

#include "links/sync/link_sync_source.hpp"

namespace korvane::server_link {

struct InitialLinkSync {
  InitialSyncSnapshot snapshot;
  PointBalances point_balances;     // empty when not wanted
  OnlineNameListing online_names;   // empty when not wanted or unreadable
};

// A failed snapshot or balance read fails the step with the source's id; a failed name
// listing only degrades to an empty listing (with a diagnostic line).
[[nodiscard]] std::expected<InitialLinkSync, LinkSyncErrorId> gather_initial_link_sync(
    std::shared_ptr<LinkSyncSource> source, bool want_point_balances, bool want_online_names);

}  // namespace korvane::server_link
