#include "admin/settings_families/family_routes.hpp"

#include <optional>
#include <utility>

#include "admin/http/authenticated_admin.hpp"
#include "admin/http/request_body.hpp"
#include "admin/settings_families/family_documents.hpp"
#include "base/json/writer.hpp"
#include "secret.hpp"
#include "settings/record/validated_setters.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using open_nap_settings::LoadedOpenNapSettings;
using open_nap_settings::OpenNapSettings;

rt::Awaitable<AdminResponse> put_login_settings(AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<LoginSettingsDocument>(request);
  if (!body) co_return std::move(body.error());
  auto change = [document = std::move(*body)](OpenNapSettings copy) mutable {
    copy.allow_two_byte_username = document.allow_two_byte_username;
    copy.multi_login_enabled = document.multi_login_enabled;
    const std::uint64_t level = document.unregistered_level == UnregisteredLevel::Leech ? 0 : 1;
    std::optional<protocol::SecretBytes> password;
    if (!document.common_password.empty()) password = protocol::SecretBytes::take_from(document.common_password);
    return open_nap_settings::with_login_policy(std::move(copy), document.allow_unregistered, level,
                                                document.common_password_enabled, password);
  };
  co_return co_await put_family(request, admin->actor(), kLoginIds, std::move(change), login_settings_reply);
}

rt::Awaitable<AdminResponse> get_ban_settings(AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  co_return co_await get_family(request, kBanIds, ban_settings_reply);
}

rt::Awaitable<AdminResponse> put_ban_settings(AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<BanSettingsDocument>(request);
  if (!body) co_return std::move(body.error());
  const std::uint64_t timeout = body->default_ban_timeout_secs;
  auto change = [timeout](OpenNapSettings copy) -> open_nap_settings::SettingsResult {
    if (timeout < kMinDefaultBanTimeoutSecs || timeout > kMaxDefaultBanTimeoutSecs) {
      return std::unexpected(open_nap_settings::invalid_settings());
    }
    copy.default_ban_timeout_secs = timeout;
    return copy;
  };
  co_return co_await put_family(request, admin->actor(), kBanIds, std::move(change), ban_settings_reply);
}

using open_nap_settings::SettingsResult;

SettingsResult refused() { return std::unexpected(open_nap_settings::invalid_settings()); }

void write_optional(json::Writer& writer, std::string_view key, const std::optional<std::uint64_t>& value) {
  writer.key(key);
  if (value) {
    writer.unsigned_int(*value);
  } else {
    writer.null();
  }
}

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

rt::Awaitable<AdminResponse> put_search_settings(AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<SearchSettingsDocument>(request);
  if (!body) co_return std::move(body.error());
  auto change = [d = *body](OpenNapSettings copy) -> SettingsResult {
    if (d.search_default_results == 0 || d.remote_search_max_results == 0) return refused();
    if (d.search_per_owner_result_cap_enabled && d.search_per_owner_result_cap == 0) return refused();
    if (d.combined_query_rate_limit_enabled &&
        (d.combined_query_rate_limit == 0 || d.combined_query_rate_limit > kMaxCombinedQueryRate)) {
      return refused();
    }
    if (d.browse_max_results_enabled && d.browse_max_results == 0) return refused();
    if (d.remote_browse_max_results_enabled && d.remote_browse_max_results == 0) return refused();
    copy.search_default_results = d.search_default_results;
    copy.search_owner_result_cap = limit_if(d.search_per_owner_result_cap_enabled, d.search_per_owner_result_cap);
    copy.remote_search_enabled = d.remote_search_enabled;
    copy.remote_search_max_results = d.remote_search_max_results;
    copy.combined_query_rate_limit = limit_if(d.combined_query_rate_limit_enabled, d.combined_query_rate_limit);
    copy.browse_max_results = limit_if(d.browse_max_results_enabled, d.browse_max_results);
    copy.remote_browse_max_results = limit_if(d.remote_browse_max_results_enabled, d.remote_browse_max_results);
    return copy;
  };
  co_return co_await put_family(request, admin->actor(), kSearchIds, std::move(change), search_settings_reply);
}

rt::Awaitable<AdminResponse> put_share_limit_settings(AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<ShareLimitSettingsDocument>(request);
  if (!body) co_return std::move(body.error());
  auto change = [d = *body](OpenNapSettings copy) -> SettingsResult {
    if (d.per_user_cap == 0u || d.server_total_cap == 0u) return refused();
    copy.share_per_user_cap = d.per_user_cap;
    copy.share_server_total_cap = d.server_total_cap;
    copy.share_search_paused = d.share_search_paused;
    return copy;
  };
  co_return co_await put_family(request, admin->actor(), kShareLimitIds, std::move(change),
                                share_limit_settings_reply);
}

rt::Awaitable<AdminResponse> get_minimum_share_settings(AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  co_return co_await get_family(request, kMinimumShareIds, minimum_share_settings_reply);
}

rt::Awaitable<AdminResponse> put_minimum_share_settings(AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<MinimumShareSettingsDocument>(request);
  if (!body) co_return std::move(body.error());
  if (!parse_if_match_revision(request.headers)) co_return if_match_required_response();
  // Checked before the settings are loaded.
  if (body->grace_secs == 0) co_return settings_error_response(422, kMinimumShareIds.invalid);
  auto change = [d = *body](OpenNapSettings copy) -> SettingsResult {
    copy.min_share_ban_files = d.ban_min_files;
    copy.min_share_ban_bytes = d.ban_min_bytes;
    copy.min_share_leech_files = d.leech_min_files;
    copy.min_share_leech_bytes = d.leech_min_bytes;
    copy.min_share_grace_secs = d.grace_secs;
    copy.min_share_ban_combination = d.ban_combination;
    copy.min_share_leech_combination = d.leech_combination;
    return copy;
  };
  co_return co_await put_family(request, admin->actor(), kMinimumShareIds, std::move(change),
                                minimum_share_settings_reply);
}

rt::Awaitable<AdminResponse> put_private_message_settings(AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<PrivateMessageSettingsDocument>(request);
  if (!body) co_return std::move(body.error());
  auto change = [limit = body->byte_limit](OpenNapSettings copy) -> SettingsResult {
    if (limit == 0) return refused();
    copy.private_message_byte_limit = limit;
    return copy;
  };
  co_return co_await put_family(request, admin->actor(), kPrivateMessageIds, std::move(change),
                                private_message_settings_reply);
}

rt::Awaitable<AdminResponse> get_msgserv_settings(AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  co_return co_await get_family(request, kMsgServIds, msgserv_settings_reply);
}

rt::Awaitable<AdminResponse> put_msgserv_settings(AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<MsgServSettingsDocument>(request);
  if (!body) co_return std::move(body.error());
  auto change = [enabled = body->enabled](OpenNapSettings copy) -> SettingsResult {
    copy.enable_msgserv = enabled;
    return copy;
  };
  co_return co_await put_family(request, admin->actor(), kMsgServIds, std::move(change), msgserv_settings_reply);
}

}  // namespace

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
  write_optional(writer, "perUserCap", loaded.settings.share_per_user_cap);
  write_optional(writer, "serverTotalCap", loaded.settings.share_server_total_cap);
  writer.key("shareSearchPaused");
  writer.boolean(loaded.settings.share_search_paused);
  return finish_family_reply(writer);
}

AdminResponse minimum_share_settings_reply(const LoadedOpenNapSettings& loaded) {
  const OpenNapSettings& s = loaded.settings;
  json::Writer writer;
  begin_family_reply(writer, loaded);
  write_optional(writer, "banMinFiles", s.min_share_ban_files);
  write_optional(writer, "banMinBytes", s.min_share_ban_bytes);
  write_optional(writer, "leechMinFiles", s.min_share_leech_files);
  write_optional(writer, "leechMinBytes", s.min_share_leech_bytes);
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
  json::Writer writer;
  begin_family_reply(writer, loaded);
  writer.key("enabled");
  writer.boolean(loaded.settings.enable_msgserv);
  return finish_family_reply(writer);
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
  router.route(kRouteBan, "GET", get_ban_settings);
  router.route(kRouteBan, "PUT", put_ban_settings);
  router.route(kRouteLogin, "GET", family_get_service(kLoginIds, login_settings_reply));
  router.route(kRouteLogin, "PUT", put_login_settings);
  router.route(kRouteSearch, "GET", family_get_service(kSearchIds, search_settings_reply));
  router.route(kRouteSearch, "PUT", put_search_settings);
  router.route(kRouteShareLimits, "GET", family_get_service(kShareLimitIds, share_limit_settings_reply));
  router.route(kRouteShareLimits, "PUT", put_share_limit_settings);
  router.route(kRouteMinimumShare, "GET", get_minimum_share_settings);
  router.route(kRouteMinimumShare, "PUT", put_minimum_share_settings);
  router.route(kRoutePrivateMessage, "GET", family_get_service(kPrivateMessageIds, private_message_settings_reply));
  router.route(kRoutePrivateMessage, "PUT", put_private_message_settings);
  router.route(kRouteMsgServ, "GET", get_msgserv_settings);
  router.route(kRouteMsgServ, "PUT", put_msgserv_settings);
  add_list_and_read_families(router);
  return router;
}

}  // namespace korvane::admin_settings_families
