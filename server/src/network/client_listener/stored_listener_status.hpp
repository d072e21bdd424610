#pragma once
// The listener status of the settings stored in the database, computed once at start-up.

#include <functional>
#include <optional>

#include "network/client_listener/listener_endpoints.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::open_nap_listener {

// The listener status of the stored settings; none when they cannot be loaded. Blocking.
std::optional<ListenerIpv6Status> load_listener_status(const db::MainDatabase& database);

// The same as a closure that owns its database handle, for the start-up to run once on the
// blocking pool.
std::function<std::optional<ListenerIpv6Status>()> load_listener_status_task(
    db::MainDatabase database);

}  // namespace korvane::open_nap_listener
