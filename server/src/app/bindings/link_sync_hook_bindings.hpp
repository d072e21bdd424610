#pragma once
// The link-sync hook of this server, bound to what it tells beyond the registries (hot-list
// watchers, the guild's peers) and installed into the link runtime once the runtime and the
// guild exist.

#include <expected>
#include <memory>

#include "app/runtime/runtime_start.hpp"
#include "guild/service/guild_service.hpp"
#include "links/sync/inbound/inbound_sync_services.hpp"
#include "rt/awaitable.hpp"
#include "state/session_registry/delivery/delivery.hpp"

namespace korvane::rt {
class IoContextRef;
}

namespace korvane::main {

// Hot-list watchers through the delivery context; an arrival, a change and a departure (each as
// the guild's view of the links' directory shows the user when it is told) and the user's joins
// and parts of channels also go to the guild's peers while the guild service lives, and a join
// brings the guild users already in the channel to the links (on a task started at `where`) when
// they were not brought yet.
std::shared_ptr<link_sync_inbound::RemotePresenceAnnouncer> new_remote_presence_announcer(
    session_registry::DeliveryContext delivery, std::weak_ptr<guild::GuildService> guild,
    const rt::IoContextRef& where);

rt::Awaitable<std::expected<void, runtime_bootstrap::OpenNapRuntimeError>> install_link_sync_hook(
    std::shared_ptr<runtime_bootstrap::RuntimeStartState> start);

}  // namespace korvane::main
