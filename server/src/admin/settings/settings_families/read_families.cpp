// The client block list and transfer-request-limit families (GET and PUT), the listener family's
// GET (its PUT is listener_family.cpp's) and the families this router only reads: console,
// user-id-blacklist and password-rules. Their saves are not built here; without a PUT route the
// router answers 405.

#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/settings/settings_families/family_documents.hpp"
#include "admin/settings/settings_families/family_routes.hpp"
#include "base/json/writer.hpp"
#include "network/client_listener/endpoint_text.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "settings/record/validated_setters.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using open_nap_settings::LoadedOpenNapSettings;
using open_nap_settings::OpenNapSettings;

FamilyChange client_blocklist_settings_change(ClientBlocklistSettingsDocument document) {
  auto change = [rules = std::move(document.rules)](OpenNapSettings copy) {
    return open_nap_settings::with_client_block_rules(std::move(copy), rules);
  };
  return change;
}

// Checked on the document after the load: a zero window, count or duration, and any method but
// "block", refuse the document whether or not the limit is enabled. The ban minutes are stored
// unchecked; the method saved is always "block".
FamilyChange transfer_request_settings_change(TransferRequestSettingsDocument d) {
  return [d](OpenNapSettings copy) -> open_nap_settings::SettingsResult {
    if (d.window_minutes == 0 || d.request_count == 0 || d.block_duration == 0 ||
        d.method != open_nap_settings::TransferRequestBlockMethod::block) {
      return std::unexpected(open_nap_settings::invalid_settings());
    }
    copy.transfer_request_limit_enabled = d.enabled;
    copy.transfer_request_window_minutes = d.window_minutes;
    copy.transfer_request_count = d.request_count;
    copy.transfer_request_block_duration = d.block_duration;
    copy.transfer_request_block_unit = d.block_unit;
    copy.transfer_request_block_method = open_nap_settings::TransferRequestBlockMethod::block;
    copy.transfer_request_ban_minutes = d.ban_minutes;
    return copy;
  };
}

// A read of the record and one live list: the administrator first, then on the blocking pool,
// under the list's change lock, the record loaded and the list copied, so the two are what one
// save committed together (the family revision layer compares the client's revision with this
// read); a failed load, list or lock gives the family's 503. Without the list's handle, 500.
template <class Handle>
admin_http::AdminService record_and_list_read(FamilyIds ids, AdminResponse (*reply)(const LoadedOpenNapSettings&,
                                                                                    const std::vector<std::string>&)) {
  return [ids, reply](AdminRequest request) -> rt::Awaitable<AdminResponse> {
    if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
    const auto handle = request.extension<const Handle>();
    if (!handle || !handle->list) co_return AdminResponse::empty(500);
    const auto control = request.extension<const open_nap_settings::OpenNapSettingsControl>();
    if (!control) co_return settings_unavailable_response(ids.unavailable);
    using Read = std::optional<std::pair<LoadedOpenNapSettings, std::vector<std::string>>>;
    auto job = [database = control->database(), list = handle->list]() -> Read {
      auto read = list->with_change_lock([&]() -> Read {
        auto loaded = open_nap_settings::load_open_nap_settings(database);
        if (!loaded) return std::nullopt;
        auto copied = list->entries();
        if (!copied) return std::nullopt;
        return std::pair{std::move(*loaded), std::move(*copied)};
      });
      if (!read) return std::nullopt;
      return std::move(*read);
    };
    auto done = co_await admin_http::run_store_job(std::move(job));
    if (!done || !*done) co_return settings_unavailable_response(ids.unavailable);
    co_return reply((*done)->first, (*done)->second);
  };
}

}  // namespace

AdminResponse user_id_blacklist_reply(const LoadedOpenNapSettings& loaded, const std::vector<std::string>& fragments) {
  json::Writer writer;
  begin_family_reply(writer, loaded);
  writer.key("enabled");
  writer.boolean(loaded.settings.user_id_blacklist_enabled);
  write_texts(writer, "fragments", fragments);
  return finish_family_reply(writer);
}

AdminResponse password_rules_reply(const LoadedOpenNapSettings& loaded, const std::vector<std::string>& denied) {
  json::Writer writer;
  begin_family_reply(writer, loaded);
  writer.key("minimumLengthEnabled");
  writer.boolean(loaded.settings.password_minimum_length_enabled);
  writer.key("minimumLength");
  writer.unsigned_int(loaded.settings.password_minimum_length);
  write_texts(writer, "deniedPasswords", denied);
  return finish_family_reply(writer);
}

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
  router.route(kRouteClientBlocklist, "PUT",
               family_put_service<ClientBlocklistSettingsDocument>(kClientBlocklistIds, client_blocklist_settings_reply,
                                                                   client_blocklist_settings_change));
  router.route(kRouteListener, "GET", family_get_service(kListenerIds, listener_settings_reply));
  router.route(kRouteListener, "PUT", listener_settings_put_service());
  router.route(kRouteConsole, "GET", family_get_service(kConsoleIds, console_settings_reply));
  router.route(kRouteUserIdBlacklist, "GET",
               record_and_list_read<UserIdBlacklistHandle>(kUserIdBlacklistIds, user_id_blacklist_reply));
  router.route(kRoutePasswordRules, "GET",
               record_and_list_read<PasswordDenyListHandle>(kPasswordRulesIds, password_rules_reply));
  router.route(kRouteTransferRequest, "GET", family_get_service(kTransferRequestIds, transfer_request_settings_reply));
  router.route(kRouteTransferRequest, "PUT",
               family_put_service<TransferRequestSettingsDocument>(
                   kTransferRequestIds, transfer_request_settings_reply, transfer_request_settings_change));
}

}  // namespace korvane::admin_settings_families
