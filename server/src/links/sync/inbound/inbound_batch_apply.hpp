#pragma once
// A linked server's whole initial state committed in one step: the local sessions whose names
// it claims removed (and those users of the batch left out), every user its link session
// reported before replaced by the batch in the remote-user directory, its bans and accounts
// (and the removed users' totals) written in one transaction of main.sqlite, then its users put
// into their channels and the voices it gives them there set and written to the registered ones. Everything is prepared and checked before anything changes; the
// directory lock stays held from its copy to its install, across the store write. Blocking: runs under the user-ownership lock on the blocking
// pool; channel notices, hot-list watchers and the guild are told after the lock is released.

#include "links/sync/inbound/inbound_sync_services.hpp"
#include "links/sync/link_sync_hook.hpp"

namespace korvane::link_sync_inbound {

struct BatchOptions {
  server_link::LinkSessionRef link;
  server_link::LinkSyncDeadline deadline;
  bool store_accounts = false;  // the accounts of the batch are synchronised here
};

// Stale (the batch handed back) when a fresh preview differs from the caller's.
[[nodiscard]] server_link::HookResult<server_link::LinkSyncCommit> apply_previewed_link_sync(
    const InboundSyncServices& services, server_link::LinkSyncBatch batch, const server_link::CollisionPreview& preview,
    const BatchOptions& options);

// Without a preview: names held by local sessions are left to them (listed first, their users
// not added), then the names another server already reports (neither user kept).
[[nodiscard]] server_link::HookResult<std::vector<server_link::CollidingName>> apply_inbound_link_sync_direct(
    const InboundSyncServices& services, server_link::LinkSyncBatch batch, const BatchOptions& options);

}  // namespace korvane::link_sync_inbound
