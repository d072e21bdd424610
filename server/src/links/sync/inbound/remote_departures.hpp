#pragma once
// The users a link brought, gone when the link ends or when the peer reports that a server
// behind it went offline: out of the remote-user directory, out of their channels (the local
// members are told), and then hot-list watchers and the guild are told. Problems are logged,
// never returned. The directory and channel changes run under the user-ownership lock; every
// notice goes out after it is released. Blocking: the link layer runs these on the blocking
// pool, with no link lock held.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "links/sync/inbound/inbound_sync_services.hpp"
#include "links/sync/link_sync_hook.hpp"

namespace korvane::link_sync_inbound {

inline constexpr std::string_view kOwnershipLockLine = "KORVANE_SERVER_LINK_DEGRADED user-ownership-lock";

// The part notices of a remote user leaving each of its channels, appended to `notices`, and
// its parts to `moves`; false (and nothing appended) when a channel cannot be left.
[[nodiscard]] bool collect_remote_part_notices(const InboundSyncServices& services,
                                               const remote_user_directory::RemoteUser& user,
                                               const std::vector<std::string>& channels,
                                               std::vector<ChannelNotification>& notices,
                                               std::vector<ChannelMove>& moves);

// Every remote user owned by the link session.
void drop_link_users(const InboundSyncServices& services, server_link::LinkGeneration generation);

// Every remote user of the server that the link session reported.
void drop_offline_server_users(const InboundSyncServices& services, server_link::LinkServerId server,
                               server_link::LinkGeneration generation);

// Tells hot-list watchers and the guild, in list order; takes no lock.
void announce_departed_users(const InboundSyncServices& services,
                             std::span<const server_link::DepartedUser> departures, std::uint8_t link_speed);

}  // namespace korvane::link_sync_inbound
