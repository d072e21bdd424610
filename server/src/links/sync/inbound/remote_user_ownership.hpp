#pragma once
// Who holds a nickname a link reports: a remote user put in the directory whoever held the name
// before (with or without the local channel members and hot-list watchers being told), and the
// local sessions of a nickname that a linked server's user claims, ended. The directory and
// channel changes run under the user-ownership lock; every notice goes out after it is released.
// Blocking: the link layer runs these on the blocking pool, with no link lock held.

#include <optional>
#include <string_view>

#include "links/sync/inbound/inbound_sync_services.hpp"
#include "links/sync/link_sync_hook.hpp"

namespace korvane::link_sync_inbound {

// The user is entered for the link session, replacing any entry of that nickname; the entry it
// replaced, if any. A previous entry of the same link session hands its channels on; one of
// another link session leaves its channels (the local members are told) and the new user enters
// the channels of the record. "inbound-sync-secret-shared" when the previous entry's credential
// is still held elsewhere (the new entry stays).
[[nodiscard]] server_link::HookResult<std::optional<remote_user_directory::RemoteUser>> upsert_remote_user(
    const InboundSyncServices& services, std::string_view nickname, server_link::LinkSessionRef link,
    server_link::IncomingUserRecord record);

// The same unless a local session holds the nickname (nothing changes then). A previous entry
// leaves every channel it sat in; a new user is announced to hot-list watchers and the guild.
[[nodiscard]] server_link::HookResult<server_link::UpsertNoticeResult> upsert_remote_user_with_notices(
    const InboundSyncServices& services, std::string_view nickname, server_link::LinkSessionRef link,
    server_link::IncomingUserRecord record);

// Every local session of the nickname leaves the registry and is told to stop.
// "local-session-collision-missing" when none was stopped.
[[nodiscard]] server_link::HookResult<void> cleanup_colliding_local_sessions(const InboundSyncServices& services,
                                                                             std::string_view nickname);

}  // namespace korvane::link_sync_inbound
