#pragma once
// The embedded console in the base router: its files for the fallback, and the bootstrap
// document's template from the machine's host name and local time zone.

#include "admin/router/admin_router.hpp"

namespace korvane::main {

// Fills the console's slots of the base router's state. Reads the host name and the local time
// zone link once, at start-up.
void add_console(admin_router::BaseRouterState& state);

}  // namespace korvane::main
