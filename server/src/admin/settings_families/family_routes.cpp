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

AdminResponse json_reply(json::Writer& writer) {
  auto body = writer.finish();
  if (!body) return AdminResponse::empty(500);
  return AdminResponse::json(200, std::move(*body));
}

void begin_reply(json::Writer& writer, const LoadedOpenNapSettings& loaded) {
  writer.begin_object();
  writer.key("revision");
  writer.unsigned_int(static_cast<std::uint64_t>(loaded.revision));
}

rt::Awaitable<AdminResponse> get_login_settings(AdminRequest request) {
  co_return co_await get_family(request, kLoginIds, login_settings_reply);
}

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

}  // namespace

AdminResponse login_settings_reply(const LoadedOpenNapSettings& loaded) {
  const OpenNapSettings& s = loaded.settings;
  json::Writer writer;
  begin_reply(writer, loaded);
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
  writer.end_object();
  return json_reply(writer);
}

AdminResponse ban_settings_reply(const LoadedOpenNapSettings& loaded) {
  json::Writer writer;
  begin_reply(writer, loaded);
  writer.key("defaultBanTimeoutSecs");
  writer.unsigned_int(loaded.settings.default_ban_timeout_secs);
  writer.end_object();
  return json_reply(writer);
}

admin_http::Router settings_family_router() {
  admin_http::Router router;
  router.route(kRouteBan, "GET", get_ban_settings);
  router.route(kRouteBan, "PUT", put_ban_settings);
  router.route(kRouteLogin, "GET", get_login_settings);
  router.route(kRouteLogin, "PUT", put_login_settings);
  return router;
}

}  // namespace korvane::admin_settings_families
