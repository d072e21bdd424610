#include "app/bindings/console_bindings.hpp"

#include "admin/base_router/console_bootstrap.hpp"
#include "admin/console_assets/console_assets.hpp"
#include "app/runtime/startup_steps/host_name_source.hpp"
#include "settings/documents/local_time_zone.hpp"

namespace korvane::main {

void add_console(admin_router::BaseRouterState& state) {
  state.console_assets = admin_console_assets::console_asset_resolver();
  const auto host = runtime_bootstrap::startup_steps::os_host_name();
  const auto zone = open_nap_settings::local_time_zone_name();
  // A host name the console cannot show leaves the document unbuilt: /api/v1/status answers 503.
  state.console_bootstrap = admin_base_router::build_console_bootstrap(
      host ? std::string_view(*host) : std::string_view("localhost"), zone ? std::string_view(*zone) : "UTC",
      admin_base_router::default_console_bootstrap_config());
}

}  // namespace korvane::main
