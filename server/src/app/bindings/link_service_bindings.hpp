#pragma once
// The link services installed at start-up: once the link runtime exists, one services object
// over it, whose weak handles go into every link slot of the server context (the link
// operations, the registry listing, the command hand-overs, the route of deliveries to remote
// users), with the relays the command side calls (wallops and announcements, an operator's
// change of another user, the housekeeping's statistics, the notices of refused unregistered
// logins). The service record keeps the only strong handle.

#include <expected>
#include <memory>

#include "app/runtime/runtime_start.hpp"
#include "rt/awaitable.hpp"

namespace korvane::main {

rt::Awaitable<std::expected<void, runtime_bootstrap::OpenNapRuntimeError>> install_link_services(
    std::shared_ptr<runtime_bootstrap::RuntimeStartState> start);

}  // namespace korvane::main
