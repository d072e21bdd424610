#include "app/bindings/console_bindings.hpp"

#include "admin/console_assets/console_assets.hpp"

namespace korvane::main {

void add_console(admin_router::BaseRouterState& state) {
  state.console_assets = admin_console_assets::console_asset_resolver();
}

}  // namespace korvane::main
