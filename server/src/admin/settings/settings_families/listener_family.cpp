// The listener family's PUT: the client endpoints and connection limits saved, then the running
// client listeners rebound to the saved endpoints.

#include <optional>
#include <utility>
#include <vector>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/settings/settings_families/family_documents.hpp"
#include "admin/settings/settings_families/family_routes.hpp"
#include "base/json/writer.hpp"
#include "network/client_listener/listener_plan.hpp"
#include "network/client_listener/listener_registry.hpp"
#include "settings/record/validated_setters.hpp"
#include "base/diagnostic_line/stderr_line.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using open_nap_settings::ListenerEndpoint;
using open_nap_settings::OpenNapSettings;

// The document's endpoints as a plan's list; none when an address is no IP address, a port is 0,
// the list is empty or holds an endpoint twice.
std::optional<std::vector<ListenerEndpoint>> document_endpoints(const ListenerSettingsDocument& document) {
  std::vector<ListenerEndpoint> endpoints;
  for (const auto& endpoint : document.endpoints) {
    const auto address = bans::parse_ip_address(endpoint.address);
    if (!address || endpoint.port == 0) return std::nullopt;
    endpoints.push_back(ListenerEndpoint{*address, endpoint.port});
  }
  auto checked = open_nap_listener::find_duplicate_endpoint(endpoints);
  if (!checked) return std::nullopt;
  return endpoints;
}

// Checked once the record is loaded, as every family's document is.
FamilyChange listener_settings_change(ListenerSettingsDocument document) {
  return [document = std::move(document)](OpenNapSettings copy) -> open_nap_settings::SettingsResult {
    auto endpoints = document_endpoints(document);
    if (!endpoints || document.max_connections_per_ip > kMaxConnectionsPerIpLimit) return refused();
    auto secondary = copy.secondary_endpoints;
    auto changed = open_nap_settings::with_listener_endpoints(std::move(copy), std::move(*endpoints),
                                                              std::move(secondary),
                                                              document.max_sessions,
                                                              open_nap_settings::LoginTimeout{document.login_timeout_seconds, 0});
    if (!changed) return changed;
    changed->max_connections_per_ip = document.max_connections_per_ip;
    changed->max_new_logins_per_minute = document.max_new_logins_per_minute;
    changed->reconnect_cooldown_enabled = document.reconnect_cooldown_enabled;
    if (document.listen_ipv6) changed->listen_ipv6 = *document.listen_ipv6;
    return changed;
  };
}

AdminResponse listener_bind_failed_response() {
  json::Writer writer;
  writer.begin_object();
  writer.key("error");
  writer.string("listener_bind_failed");
  writer.key("settingsSaved");
  writer.boolean(true);
  writer.end_object();
  return AdminResponse::json(409, writer.finish().value_or(std::string()));
}

void write_degraded_line(std::string_view line) { diagnostic_line::write_stderr_line(line); }

rt::Awaitable<AdminResponse> put_listener_settings(AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<ListenerSettingsDocument>(request);
  if (!body) co_return std::move(body.error());
  const auto listeners = request.extension<const ClientListenersHandle>();
  if (!listeners || !listeners->registry) co_return AdminResponse::empty(500);
  FamilyChange change = listener_settings_change(std::move(*body));
  auto saved = co_await save_family(request, admin->actor(), kListenerIds, std::move(change));
  if (!saved) co_return std::move(saved.error());
  auto plan = open_nap_listener::build_listener_plan(saved->settings, open_nap_listener::ListenerPlan{},
                                                     write_degraded_line);
  if (!plan.endpoints.empty()) {
    auto applied = co_await open_nap_listener::apply_listener_plan(*listeners->registry, std::move(plan));
    if (!applied) co_return listener_bind_failed_response();
  }
  if (listeners->revision) listeners->revision->store(static_cast<std::uint64_t>(saved->revision));
  co_return listener_settings_reply(*saved);
}

}  // namespace

admin_http::AdminService listener_settings_put_service() {
  return [](AdminRequest request) { return put_listener_settings(std::move(request)); };
}

}  // namespace korvane::admin_settings_families
