#include "app/runtime/startup_steps/server_settings_load.hpp"

#include <utility>

#include "settings/store/settings_sections_store.hpp"

namespace korvane::runtime_bootstrap::startup_steps {

std::expected<open_nap_settings::LoadedOpenNapSettings, ServerSettingsLoadError> load_server_settings(
    const db::MainDatabase& database, const HostNameSource& host_name) {
  auto loaded = open_nap_settings::load_open_nap_settings(database);
  if (loaded) return std::move(*loaded);
  if (loaded.error().kind() != open_nap_settings::OpenNapSettingsErrorKind::SettingsNotInitialized) {
    return std::unexpected(std::move(loaded.error()));
  }
  auto name = host_name();
  if (!name) return std::unexpected(name.error());
  auto bootstrapped = open_nap_settings::load_or_bootstrap_open_nap_settings(database, *name);
  if (!bootstrapped) return std::unexpected(std::move(bootstrapped.error()));
  return std::move(*bootstrapped);
}

}  // namespace korvane::runtime_bootstrap::startup_steps
