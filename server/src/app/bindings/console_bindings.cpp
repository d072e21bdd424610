#include "app/bindings/console_bindings.hpp"

#include "admin/console/console_assets/console_assets.hpp"
#include "admin/operations/management/ui_locale.hpp"

namespace korvane::main {

void add_console(admin_router::BaseRouterState& state) {
  state.console_assets = admin_console_assets::console_asset_resolver();
}

rt::Awaitable<std::expected<void, runtime_bootstrap::OpenNapRuntimeError>> apply_stored_ui_locale_step(
    std::shared_ptr<runtime_bootstrap::RuntimeStartState> start) {
  const db::MainDatabase database = start->inputs.database;
  admin_management::UiLocaleState state{database, database.path().parent_path()};
  (void)co_await admin_management::apply_stored_ui_locale(std::move(state));
  co_return std::expected<void, runtime_bootstrap::OpenNapRuntimeError>{};
}

}  // namespace korvane::main
