#pragma once
// The link relay worker and the start of the guild's bridge to the server links. The worker takes
// the link relay records one at a time, in queue order, and awaits the link runtime's operation
// for each before it takes the next, so the links see a guild user's events in the order the
// guild had them. It ends when the queue has no sender left (the service is gone), or when the
// link runtime is gone (then it closes the queue: what waits in it, and what comes later, is
// dropped).

#include <memory>
#include <string_view>
#include <vector>

#include "guild/connection/guild_cluster.hpp"
#include "guild/link_bridge/relay_queue/guild_link_relay_queue.hpp"
#include "guild/service/guild_service.hpp"
#include "links/services/link_runtime_service.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/watch.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::guild {

// A channel text goes to the servers of the channel's members that `directory` knows through the
// links (none: no such members); a directory that cannot be read drops the text.
// `write_line` takes the worker's diagnostic lines (none: they are not written).
rt::Awaitable<void> run_guild_link_relay(rt::mpsc::Receiver<GuildLinkRelayRecord> records,
                                         std::weak_ptr<link_services::GuildLinkBridge> provider,
                                         std::shared_ptr<const remote_user_directory::RemoteUserDirectory> directory,
                                         GuildLineWriter write_line);

// The link servers as the cluster decision reads them.
[[nodiscard]] std::vector<GuildClusterServer> guild_cluster_servers_of(
    const std::vector<link_services::LinkedServerRow>& rows);

// Asks the provider for the cluster's servers and decides the guild's cluster eligibility from
// them; nothing while the provider slot is empty or the runtime is gone.
rt::Awaitable<void> refresh_guild_cluster(std::shared_ptr<GuildService> service);

// Reads the cluster again each time `cluster_changes` fires; ends when the stop value changes or
// its sender is gone, when the service is gone, or when the notification is closed (the link
// runtime is gone).
rt::Awaitable<void> run_guild_cluster_watch(rt::watch::Receiver<bool> stop, std::weak_ptr<GuildService> service,
                                            rt::watch::Receiver<void> cluster_changes);

// Fills the provider slot and the relay queue's slot and starts the worker on `where`; a second
// call changes nothing. Then reads the cluster once and leaves the cluster watch, on `where`, to
// read it again at every change of the link cluster.
rt::Awaitable<void> start_guild_link_bridge(std::shared_ptr<GuildService> service,
                                            std::weak_ptr<link_services::GuildLinkBridge> provider,
                                            std::shared_ptr<const remote_user_directory::RemoteUserDirectory> directory,
                                            rt::watch::Receiver<void> cluster_changes, rt::IoContextRef where);

}  // namespace korvane::guild
