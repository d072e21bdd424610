#include "registered_login_runtime/runtime_helpers.hpp"

#include <utility>

#include "open_nap_listener/endpoint_text.hpp"
#include "open_nap_settings/store/settings_sections_store.hpp"

namespace korvane::registered_login_runtime {

namespace {
constexpr std::string_view kSessionGone = "user=- ip=-";
}  // namespace

std::optional<open_nap_listener::ListenerIpv6Status> load_listener_status(const db::MainDatabase& database) {
  auto loaded = open_nap_settings::load_open_nap_settings(database);
  if (!loaded) return std::nullopt;
  return open_nap_listener::listener_ipv6_status(loaded->settings);
}

std::function<std::optional<open_nap_listener::ListenerIpv6Status>()> load_listener_status_task(
    db::MainDatabase database) {
  return [database = std::move(database)] { return load_listener_status(database); };
}

std::string format_session_log_context(const session_registry::SessionRegistry& registry,
                                       const session_registry::SessionHandle& handle) {
  auto snapshot = registry.snapshot_session(handle);
  if (!snapshot || !*snapshot) return std::string(kSessionGone);
  const auto& session = **snapshot;
  return "user=" + session.identity.display_name + " ip=" + open_nap_listener::format_ip_address(session.peer_address);
}

DeferredLogContext defer_session_log_context(std::weak_ptr<const session_registry::SessionRegistry> registry,
                                             session_registry::SessionHandle handle) {
  return [registry = std::move(registry), handle] {
    auto held = registry.lock();
    return held ? format_session_log_context(*held, handle) : std::string(kSessionGone);
  };
}

}  // namespace korvane::registered_login_runtime
