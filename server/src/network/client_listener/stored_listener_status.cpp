#include "network/client_listener/stored_listener_status.hpp"

#include <utility>

#include "settings/store/settings_sections_store.hpp"

namespace korvane::open_nap_listener {

std::optional<ListenerIpv6Status> load_listener_status(const db::MainDatabase& database) {
  auto loaded = open_nap_settings::load_open_nap_settings(database);
  if (!loaded) return std::nullopt;
  return listener_ipv6_status(loaded->settings);
}

std::function<std::optional<ListenerIpv6Status>()> load_listener_status_task(
    db::MainDatabase database) {
  return [database = std::move(database)] { return load_listener_status(database); };
}

}  // namespace korvane::open_nap_listener
