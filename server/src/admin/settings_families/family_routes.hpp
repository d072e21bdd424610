#pragma once
// The settings family routes under /api/v1/admin/settings/ built here: login and ban (GET and
// PUT). Each handler reaches the settings through the OpenNapSettingsControl installed on the
// administration router; the family revision layer in front of them shows the client family
// revisions.

#include <string_view>

#include "admin/http/router.hpp"
#include "admin/settings_families/settings_frame.hpp"

namespace korvane::admin_settings_families {

inline constexpr std::string_view kRouteLogin = "/api/v1/admin/settings/login";
inline constexpr std::string_view kRouteBan = "/api/v1/admin/settings/ban";

inline constexpr FamilyIds kLoginIds{"login_settings_unavailable", "invalid_login_settings"};
inline constexpr FamilyIds kBanIds{"ban_settings_unavailable", "invalid_ban_settings"};

// The default ban timeout a PUT may set: 60 s to 2^31 - 1 s, both ends allowed.
inline constexpr std::uint64_t kMinDefaultBanTimeoutSecs = 60;
inline constexpr std::uint64_t kMaxDefaultBanTimeoutSecs = 2147483647;

// The reply documents with the record revision first, keys in the family's order.
admin_http::AdminResponse login_settings_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse ban_settings_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);

// Every family route built here, for the admin router to merge.
admin_http::Router settings_family_router();

}  // namespace korvane::admin_settings_families
