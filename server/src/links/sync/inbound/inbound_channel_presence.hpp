#pragma once
// A remote user entering its channels: its directory channel list, its link's member count in
// the channel registry and the join notices for the local members. Runs under the user-ownership
// lock; the caller delivers the notices after releasing it.

#include <cstddef>
#include <string>
#include <vector>

#include "links/sync/inbound/inbound_sync_services.hpp"
#include "links/sync/link_sync_hook.hpp"

namespace korvane::link_sync_inbound {

// How many channels it newly entered (each also appended to `moves`); channels the user already
// sits in are skipped. "inbound-channel-membership" when the directory
// refuses the entry, "inbound-channel-presence" when the count cannot be raised,
// "inbound-channel-notification" when the notices cannot be built.
[[nodiscard]] server_link::HookResult<std::size_t> join_remote_user_channels(const InboundSyncServices& services,
                                                                             const remote_user_directory::RemoteUser& user,
                                                                             const std::vector<std::string>& channels,
                                                                             std::vector<ChannelNotification>& notices,
                                                                             std::vector<ChannelMove>& moves);

}  // namespace korvane::link_sync_inbound
