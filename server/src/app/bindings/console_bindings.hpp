#pragma once
// The embedded console in the base router: its files for the fallback; and the start-up step
// that gives the server's own texts the console's stored language.

#include <expected>
#include <memory>

#include "admin/listener/router/admin_router.hpp"
#include "app/runtime/runtime_start.hpp"
#include "rt/awaitable.hpp"

namespace korvane::main {

// Fills the console's file slot of the base router's state.
void add_console(admin_router::BaseRouterState& state);

// The start's step for the language of the server's own texts: right after the settings are
// read, before anything is served.
inline constexpr int kUiLocaleStep = 3;

// The stored UI locale, read with the languages under the data root that holds the main
// database, becomes the process's language; a row that cannot be read leaves the environment's.
// Never ends the start.
rt::Awaitable<std::expected<void, runtime_bootstrap::OpenNapRuntimeError>> apply_stored_ui_locale_step(
    std::shared_ptr<runtime_bootstrap::RuntimeStartState> start);

}  // namespace korvane::main
