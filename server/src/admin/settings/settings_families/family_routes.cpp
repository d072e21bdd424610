#include "admin/settings/settings_families/family_routes.hpp"

#include <optional>
#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/settings/settings_families/family_documents.hpp"
#include "admin/settings/settings_families/language_family.hpp"
#include "base/json/writer.hpp"
#include "secret.hpp"
#include "settings/record/validated_setters.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using open_nap_settings::LoadedOpenNapSettings;
using open_nap_settings::OpenNapSettings;

FamilyChange login_settings_change(LoginSettingsDocument document) {
  auto change = [document = std::move(document)](OpenNapSettings copy) mutable {
    copy.allow_two_byte_username = document.allow_two_byte_username;
    copy.multi_login_enabled = document.multi_login_enabled;
    const std::uint64_t level = document.unregistered_level == UnregisteredLevel::Leech ? 0 : 1;
    std::optional<protocol::SecretBytes> password;
    if (!document.common_password.empty()) password = protocol::SecretBytes::take_from(document.common_password);
    return open_nap_settings::with_login_policy(std::move(copy), document.allow_unregistered, level,
                                                document.common_password_enabled, password);
  };
  return change;
}

FamilyChange ban_settings_change(BanSettingsDocument document) {
  const std::uint64_t timeout = document.default_ban_timeout_secs;
  auto change = [timeout](OpenNapSettings copy) -> open_nap_settings::SettingsResult {
    if (timeout < kMinDefaultBanTimeoutSecs || timeout > kMaxDefaultBanTimeoutSecs) {
      return std::unexpected(open_nap_settings::invalid_settings());
    }
    copy.default_ban_timeout_secs = timeout;
    return copy;
  };
  return change;
}

using open_nap_settings::SettingsResult;


// A switched-off limit's pair: its switch false and its display number.
void write_limit(json::Writer& writer, std::string_view switch_key, std::string_view key,
                 const std::optional<std::uint32_t>& value, std::uint32_t display) {
  writer.key(switch_key);
  writer.boolean(value.has_value());
  writer.key(key);
  writer.unsigned_int(value.value_or(display));
}

std::optional<std::uint32_t> limit_if(bool enabled, std::uint32_t value) {
  return enabled ? std::optional<std::uint32_t>(value) : std::nullopt;
}

FamilyChange search_settings_change(SearchSettingsDocument document) {
  auto change = [d = document](OpenNapSettings copy) -> SettingsResult {
    const open_nap_settings::SearchLimits limits{
        .default_results = d.search_default_results,
        .owner_result_cap = limit_if(d.search_per_owner_result_cap_enabled, d.search_per_owner_result_cap),
        .remote_search_enabled = d.remote_search_enabled,
        .remote_search_max_results = d.remote_search_max_results,
        .combined_query_rate_limit = limit_if(d.combined_query_rate_limit_enabled, d.combined_query_rate_limit),
        .browse_max_results = limit_if(d.browse_max_results_enabled, d.browse_max_results),
        .remote_browse_max_results = limit_if(d.remote_browse_max_results_enabled, d.remote_browse_max_results),
    };
    return open_nap_settings::with_search_limits(std::move(copy), limits);
  };
  return change;
}

FamilyChange share_limit_settings_change(ShareLimitSettingsDocument document) {
  auto change = [d = document](OpenNapSettings copy) -> SettingsResult {
    return open_nap_settings::with_share_limits(std::move(copy), d.per_user_cap, d.server_total_cap,
                                                d.share_search_paused);
  };
  return change;
}

FamilyChange minimum_share_settings_change(MinimumShareSettingsDocument document) {
  auto change = [d = document](OpenNapSettings copy) -> SettingsResult {
    copy.min_share_ban_files = d.ban_min_files;
    copy.min_share_ban_bytes = d.ban_min_bytes;
    copy.min_share_leech_files = d.leech_min_files;
    copy.min_share_leech_bytes = d.leech_min_bytes;
    copy.min_share_grace_secs = d.grace_secs;
    copy.min_share_ban_combination = d.ban_combination;
    copy.min_share_leech_combination = d.leech_combination;
    return copy;
  };
  return change;
}

// The one family that checks its document itself, after If-Match and before the load: a grace
// of 0 is 422 with its own error body.
rt::Awaitable<AdminResponse> put_minimum_share_settings(AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<MinimumShareSettingsDocument>(request);
  if (!body) co_return std::move(body.error());
  if (!parse_if_match_revision(request.headers)) co_return if_match_required_response();
  if (body->grace_secs == 0) co_return settings_error_response(422, kMinimumShareIds.invalid);
  co_return co_await put_family(request, admin->actor(), kMinimumShareIds,
                                minimum_share_settings_change(std::move(*body)), minimum_share_settings_reply);
}

FamilyChange private_message_settings_change(PrivateMessageSettingsDocument document) {
  auto change = [limit = document.byte_limit](OpenNapSettings copy) -> SettingsResult {
    if (limit == 0) return refused();
    copy.private_message_byte_limit = limit;
    return copy;
  };
  return change;
}

FamilyChange msgserv_settings_change(MsgServSettingsDocument document) {
  return switch_change(&OpenNapSettings::enable_msgserv, document.enabled);
}

}  // namespace

SettingsResult refused() { return std::unexpected(open_nap_settings::invalid_settings()); }

AdminResponse search_settings_reply(const LoadedOpenNapSettings& loaded) {
  const OpenNapSettings& s = loaded.settings;
  json::Writer writer;
  begin_family_reply(writer, loaded);
  writer.key("searchDefaultResults");
  writer.unsigned_int(s.search_default_results);
  write_limit(writer, "searchPerOwnerResultCapEnabled", "searchPerOwnerResultCap", s.search_owner_result_cap,
              kOwnerCapDisplay);
  writer.key("remoteSearchEnabled");
  writer.boolean(s.remote_search_enabled);
  writer.key("remoteSearchMaxResults");
  writer.unsigned_int(s.remote_search_max_results);
  write_limit(writer, "combinedQueryRateLimitEnabled", "combinedQueryRateLimit", s.combined_query_rate_limit,
              kCombinedRateDisplay);
  write_limit(writer, "browseMaxResultsEnabled", "browseMaxResults", s.browse_max_results, kBrowseCapDisplay);
  write_limit(writer, "remoteBrowseMaxResultsEnabled", "remoteBrowseMaxResults", s.remote_browse_max_results,
              kBrowseCapDisplay);
  return finish_family_reply(writer);
}

AdminResponse share_limit_settings_reply(const LoadedOpenNapSettings& loaded) {
  json::Writer writer;
  begin_family_reply(writer, loaded);
  write_optional_number(writer, "perUserCap", loaded.settings.share_per_user_cap);
  write_optional_number(writer, "serverTotalCap", loaded.settings.share_server_total_cap);
  writer.key("shareSearchPaused");
  writer.boolean(loaded.settings.share_search_paused);
  return finish_family_reply(writer);
}

AdminResponse minimum_share_settings_reply(const LoadedOpenNapSettings& loaded) {
  const OpenNapSettings& s = loaded.settings;
  json::Writer writer;
  begin_family_reply(writer, loaded);
  write_optional_number(writer, "banMinFiles", s.min_share_ban_files);
  write_optional_number(writer, "banMinBytes", s.min_share_ban_bytes);
  write_optional_number(writer, "leechMinFiles", s.min_share_leech_files);
  write_optional_number(writer, "leechMinBytes", s.min_share_leech_bytes);
  writer.key("graceSecs");
  writer.unsigned_int(s.min_share_grace_secs);
  writer.key("banCombination");
  writer.string(variant_word(s.min_share_ban_combination));
  writer.key("leechCombination");
  writer.string(variant_word(s.min_share_leech_combination));
  return finish_family_reply(writer);
}

AdminResponse private_message_settings_reply(const LoadedOpenNapSettings& loaded) {
  json::Writer writer;
  begin_family_reply(writer, loaded);
  writer.key("byteLimit");
  writer.unsigned_int(loaded.settings.private_message_byte_limit);
  return finish_family_reply(writer);
}

AdminResponse msgserv_settings_reply(const LoadedOpenNapSettings& loaded) {
  return switch_reply(loaded, loaded.settings.enable_msgserv);
}

AdminResponse login_settings_reply(const LoadedOpenNapSettings& loaded) {
  const OpenNapSettings& s = loaded.settings;
  json::Writer writer;
  begin_family_reply(writer, loaded);
  writer.key("allowUnregistered");
  writer.boolean(s.allow_unregistered);
  writer.key("allowTwoByteUsername");
  writer.boolean(s.allow_two_byte_username);
  writer.key("multiLoginEnabled");
  writer.boolean(s.multi_login_enabled);
  writer.key("unregisteredLevel");
  writer.string(unregistered_level_word(s.unregistered_level));
  writer.key("commonPasswordEnabled");
  writer.boolean(s.common_password.has_value());
  writer.key("commonPasswordSet");
  writer.boolean(s.retained_common_password_hash.has_value());
  return finish_family_reply(writer);
}

AdminResponse ban_settings_reply(const LoadedOpenNapSettings& loaded) {
  json::Writer writer;
  begin_family_reply(writer, loaded);
  writer.key("defaultBanTimeoutSecs");
  writer.unsigned_int(loaded.settings.default_ban_timeout_secs);
  return finish_family_reply(writer);
}

admin_http::Router settings_family_router() {
  admin_http::Router router;
  router.route(kRouteBan, "GET", family_get_service(kBanIds, ban_settings_reply, true));
  router.route(kRouteBan, "PUT",
               family_put_service<BanSettingsDocument>(kBanIds, ban_settings_reply, ban_settings_change));
  router.route(kRouteLogin, "GET", family_get_service(kLoginIds, login_settings_reply));
  router.route(kRouteLogin, "PUT",
               family_put_service<LoginSettingsDocument>(kLoginIds, login_settings_reply, login_settings_change));
  router.route(kRouteSearch, "GET", family_get_service(kSearchIds, search_settings_reply));
  router.route(kRouteSearch, "PUT",
               family_put_service<SearchSettingsDocument>(kSearchIds, search_settings_reply, search_settings_change));
  router.route(kRouteShareLimits, "GET", family_get_service(kShareLimitIds, share_limit_settings_reply));
  router.route(kRouteShareLimits, "PUT",
               family_put_service<ShareLimitSettingsDocument>(kShareLimitIds, share_limit_settings_reply,
                                                              share_limit_settings_change));
  router.route(kRouteMinimumShare, "GET", family_get_service(kMinimumShareIds, minimum_share_settings_reply, true));
  router.route(kRouteMinimumShare, "PUT", put_minimum_share_settings);
  router.route(kRoutePrivateMessage, "GET", family_get_service(kPrivateMessageIds, private_message_settings_reply));
  router.route(kRoutePrivateMessage, "PUT",
               family_put_service<PrivateMessageSettingsDocument>(kPrivateMessageIds, private_message_settings_reply,
                                                                  private_message_settings_change));
  router.route(kRouteMsgServ, "GET", family_get_service(kMsgServIds, msgserv_settings_reply, true));
  router.route(
      kRouteMsgServ, "PUT",
      family_put_service<MsgServSettingsDocument>(kMsgServIds, msgserv_settings_reply, msgserv_settings_change));
  add_list_and_read_families(router);
  add_running_families(router);
  add_community_families(router);
  add_list_family_puts(router);
  add_outward_families(router);
  add_protocol_language_family(router);
  return router;
}

}  // namespace korvane::admin_settings_families
