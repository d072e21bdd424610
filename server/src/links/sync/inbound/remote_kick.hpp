#pragma once
// A user a linked server removed from the network (8014): the remote entry of that nickname
// leaves the directory and its channels (the local members are told, then hot-list watchers and
// the guild), and every local session of the nickname is sent the server-kick notice naming the
// server that removed it and ended. The directory and channel changes run under the
// user-ownership lock; the session-registry work and every notice run outside it. Blocking: the
// link layer runs it on the blocking pool, with no link lock held.

#include <string_view>

#include "links/sync/inbound/inbound_sync_services.hpp"
#include "links/sync/link_sync_hook.hpp"

namespace korvane::link_sync_inbound {

// `link_id` is the server that removed the user. An error before the lock is released leaves
// the local sessions alone and delivers no part notice.
[[nodiscard]] server_link::HookResult<void> apply_remote_kick(const InboundSyncServices& services,
                                                              std::string_view nickname,
                                                              server_link::LinkServerId link_id);

}  // namespace korvane::link_sync_inbound
