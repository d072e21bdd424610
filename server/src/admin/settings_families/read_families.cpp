// The client block list family (GET and PUT) and the families this router only reads: listener,
// console and transfer-request-limit. Their PUTs belong to the client listener and the console
// bridge; without a PUT route the router answers 405.

#include <utility>

#include "admin/http/authenticated_admin.hpp"
#include "admin/http/request_body.hpp"
#include "admin/settings_families/family_documents.hpp"
#include "admin/settings_families/family_routes.hpp"
#include "base/json/writer.hpp"
#include "network/client_listener/endpoint_text.hpp"
#include "settings/record/validated_setters.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using open_nap_settings::LoadedOpenNapSettings;
using open_nap_settings::OpenNapSettings;

rt::Awaitable<AdminResponse> put_client_blocklist_settings(AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<ClientBlocklistSettingsDocument>(request);
  if (!body) co_return std::move(body.error());
  auto change = [rules = std::move(body->rules)](OpenNapSettings copy) {
    return open_nap_settings::with_client_block_rules(std::move(copy), rules);
  };
  co_return co_await put_family(request, admin->actor(), kClientBlocklistIds, std::move(change),
                                client_blocklist_settings_reply);
}

}  // namespace

AdminResponse client_blocklist_settings_reply(const LoadedOpenNapSettings& loaded) {
  json::Writer writer;
  begin_family_reply(writer, loaded);
  writer.key("rules");
  writer.begin_array();
  for (const auto& rule : loaded.settings.client_block_rules) {
    writer.begin_object();
    writer.key("enabled");
    writer.boolean(rule.enabled);
    writer.key("pattern");
    writer.string(rule.pattern);
    writer.key("matchMode");
    writer.string(variant_word(rule.match_mode));
    writer.key("rejectionMessage");
    writer.string(rule.rejection_message);
    writer.key("comment");
    writer.string(rule.comment);
    writer.end_object();
  }
  writer.end_array();
  return finish_family_reply(writer);
}

AdminResponse listener_settings_reply(const LoadedOpenNapSettings& loaded) {
  const OpenNapSettings& s = loaded.settings;
  json::Writer writer;
  begin_family_reply(writer, loaded);
  writer.key("endpoints");
  writer.begin_array();
  for (const auto& endpoint : s.endpoints) {
    writer.begin_object();
    writer.key("address");
    writer.string(open_nap_listener::format_ip_address(endpoint.address));
    writer.key("port");
    writer.unsigned_int(endpoint.port);
    writer.end_object();
  }
  writer.end_array();
  writer.key("maxSessions");
  writer.unsigned_int(s.max_sessions);
  writer.key("loginTimeoutSeconds");
  writer.unsigned_int(s.login_timeout.seconds);
  writer.key("maxConnectionsPerIp");
  writer.unsigned_int(s.max_connections_per_ip);
  writer.key("maxNewLoginsPerMinute");
  writer.unsigned_int(s.max_new_logins_per_minute);
  writer.key("reconnectCooldownEnabled");
  writer.boolean(s.reconnect_cooldown_enabled);
  writer.key("listenIpv6");
  writer.boolean(s.listen_ipv6);
  return finish_family_reply(writer);
}

AdminResponse console_settings_reply(const LoadedOpenNapSettings& loaded) {
  json::Writer writer;
  begin_family_reply(writer, loaded);
  writer.key("consoleUsername");
  writer.string(loaded.settings.console_username);
  writer.key("consoleSpeed");
  writer.unsigned_int(loaded.settings.console_speed);
  return finish_family_reply(writer);
}

AdminResponse transfer_request_settings_reply(const LoadedOpenNapSettings& loaded) {
  const OpenNapSettings& s = loaded.settings;
  json::Writer writer;
  begin_family_reply(writer, loaded);
  writer.key("enabled");
  writer.boolean(s.transfer_request_limit_enabled);
  writer.key("windowMinutes");
  writer.unsigned_int(s.transfer_request_window_minutes);
  writer.key("requestCount");
  writer.unsigned_int(s.transfer_request_count);
  writer.key("blockDuration");
  writer.unsigned_int(s.transfer_request_block_duration);
  writer.key("blockUnit");
  writer.string(variant_word(s.transfer_request_block_unit));
  writer.key("method");
  writer.string(variant_word(s.transfer_request_block_method));
  writer.key("banMinutes");
  writer.unsigned_int(s.transfer_request_ban_minutes);
  return finish_family_reply(writer);
}

void add_list_and_read_families(admin_http::Router& router) {
  router.route(kRouteClientBlocklist, "GET", family_get_service(kClientBlocklistIds, client_blocklist_settings_reply));
  router.route(kRouteClientBlocklist, "PUT", put_client_blocklist_settings);
  router.route(kRouteListener, "GET", family_get_service(kListenerIds, listener_settings_reply));
  router.route(kRouteConsole, "GET", family_get_service(kConsoleIds, console_settings_reply));
  router.route(kRouteTransferRequest, "GET", family_get_service(kTransferRequestIds, transfer_request_settings_reply));
}

}  // namespace korvane::admin_settings_families
