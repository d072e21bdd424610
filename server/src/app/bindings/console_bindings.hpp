#pragma once
// The embedded console in the base router: its files for the fallback.

#include "admin/router/admin_router.hpp"

namespace korvane::main {

// Fills the console's file slot of the base router's state.
void add_console(admin_router::BaseRouterState& state);

}  // namespace korvane::main
