#pragma once
// The console user in the serve sequence: its session opened at the client listeners' step,
// before they accept anybody (a failure ends the start), and the console routes over the
// service's one execution context, with the console settings change that renames it live.

#include <expected>
#include <memory>
#include <optional>

#include "admin/listener/http/router.hpp"
#include "app/runtime/runtime_start.hpp"

namespace korvane::main {

// Opens the console session under the settings' console name and link speed, text flag off,
// over a new console channel view, registers it in the channel registry (a failure writes
// "KORVANE_CONSOLE_CHANNEL_DEGRADED activate error=<text>" and the start goes on), and puts it
// into the context's console-session slot. A name the registry refuses ends the start as an
// invalid configuration (the registry's error as its detail).
rt::Awaitable<std::expected<void, runtime_bootstrap::OpenNapRuntimeError>> open_console_session_step(
    std::shared_ptr<runtime_bootstrap::RuntimeStartState> start);

// The console routes and the console family's PUT; none while the service has no console
// session or no execution context.
std::optional<admin_http::Router> console_bridge_routes(const runtime_bootstrap::OpenNapService& service);

}  // namespace korvane::main
