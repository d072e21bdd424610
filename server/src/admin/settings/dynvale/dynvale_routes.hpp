#pragma once
// The thirteen Dynvale routes of the admin API. Each takes the administrator the authentication
// layer admitted (a bare 401 without one) and the link's LinkServices installed on the router
// (500 without it), runs one link operation on the blocking pool and answers with its reply, the
// status view, or the one error reply of the link's errors. The two host routes also take the
// OpenNapSettingsControl and save the primary host as the server name after the change. No
// route logs or records anything of its own.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "admin/listener/http/router.hpp"
#include "network/dynvale_link/client/dynvale_error.hpp"
#include "network/dynvale_link/update/status_view.hpp"
#include "rt/awaitable.hpp"
#include "settings/control/open_nap_settings_control.hpp"

namespace korvane::admin_dynvale {

inline constexpr std::string_view kStatusPath = "/api/v1/admin/dynvale";
inline constexpr std::string_view kAccountPath = "/api/v1/admin/dynvale/account";
inline constexpr std::string_view kRegistrationPath = "/api/v1/admin/dynvale/registration";
inline constexpr std::string_view kHostsPath = "/api/v1/admin/dynvale/hosts";
inline constexpr std::string_view kHostPath = "/api/v1/admin/dynvale/host";
inline constexpr std::string_view kDomainsPath = "/api/v1/admin/dynvale/domains";
inline constexpr std::string_view kAvailabilityPath = "/api/v1/admin/dynvale/availability";
inline constexpr std::string_view kUpdatePath = "/api/v1/admin/dynvale/update";
inline constexpr std::string_view kIpv6Path = "/api/v1/admin/dynvale/ipv6";

// The current time as the link operations take it: whole Unix seconds, 0 before 1970.
std::int64_t link_time_now();

// The error's status and JSON body, keys in byte order: Invalid 422 "invalid_input", NotLinked
// 409 "not_linked", BadCredentials 422 "bad_credentials", Rejected 422 "rejected" with `code`,
// RateLimited 429 "rate_limited" with `retryAfter`, Unavailable 503 "dynvale_unavailable" with
// `code` and `retryAfter`, Unreachable 502 "dynvale_unreachable", Unexpected 502
// "dynvale_unexpected", Storage 503 "dynvale_link_unavailable".
admin_http::AdminResponse dynvale_error_reply(const dynvale_client::DynvaleError& error);

// The status view written in its own key order, 200.
admin_http::AdminResponse status_view_reply(const dynvale_update::DynvaleStatusView& view);
// The status view as an object, with one key added when given, every object's keys in byte
// order, 200.
admin_http::AdminResponse status_view_object_reply(const dynvale_update::DynvaleStatusView& view);
admin_http::AdminResponse status_view_object_reply(const dynvale_update::DynvaleStatusView& view,
                                                   std::string_view added_key, bool added_value);

// One save of the server name over a loaded record: the server-name family's save by default.
using ServerNameSave =
    std::function<std::expected<open_nap_settings::LoadedOpenNapSettings, open_nap_settings::OpenNapSettingsError>(
        const open_nap_settings::OpenNapSettingsControl&, const open_nap_settings::LoadedOpenNapSettings&,
        std::string_view name, std::string_view actor)>;

// Whether the server settings hold `name` as the server name afterwards: loaded, left alone when
// already equal byte for byte, else saved with `actor` as the editor; a revision conflict is
// tried again, three attempts in all. Blocking.
bool save_server_name(const open_nap_settings::OpenNapSettingsControl& control, std::string_view name,
                      std::string_view actor, const ServerNameSave& save = {});

// Every route above, for the admin router to merge. Methods a path lacks get the router's 405.
admin_http::Router dynvale_routes();

}  // namespace korvane::admin_dynvale
