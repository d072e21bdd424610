#include "app/process/serve_services/serve_settings.hpp"

namespace korvane::lib {

std::string read_protocol_language_name(const OpenNapSettingsLoader& load) {
  auto loaded = load();
  return loaded ? loaded->settings.protocol_language_name : std::string();
}

bool read_startup_browser_enabled(const OpenNapSettingsLoader& load) {
  auto loaded = load();
  return loaded && loaded->settings.startup_browser_enabled;
}

}  // namespace korvane::lib
