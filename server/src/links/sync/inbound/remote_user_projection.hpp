#pragma once
// A user or a server a link reports, in the form the remote-user directory keeps.

#include <string>

#include "links/sync/link_sync_hook.hpp"

namespace korvane::link_sync_inbound {

// The directory entry of a user the link session reports: owned by the session, on the user's
// home server. The credential is copied into the entry's shared text.
[[nodiscard]] remote_user_directory::RemoteUser project_remote_user(const server_link::IncomingUserRecord& record,
                                                                    server_link::LinkGeneration generation);

// A server the link session announced, kept under its link id.
[[nodiscard]] remote_user_directory::RemoteServer project_remote_server(
    const server_link_transport::ServerAnnouncement& server, server_link::LinkGeneration generation);

}  // namespace korvane::link_sync_inbound
