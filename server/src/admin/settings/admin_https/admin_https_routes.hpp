#pragma once
// The admin console's HTTPS certificate routes under "/api/v1/admin/admin-https": GET the status
// document, PUT {"enabled": bool} to switch, POST ".../check" and ".../apply" to run now. Each
// takes the administrator the authentication layer admitted (a bare 401 without one) and runs
// the certificate service on the blocking pool; every success is the status document, every
// service error a JSON {"error": id} (with "retryAfter" for a run too soon).

#include <memory>
#include <string>
#include <string_view>

#include "admin/listener/http/router.hpp"
#include "admin/listener/https/service/admin_https_service.hpp"
#include "base/json/record.hpp"

namespace korvane::admin_https_routes {

inline constexpr std::string_view kAdminHttpsPath = "/api/v1/admin/admin-https";
inline constexpr std::string_view kAdminHttpsCheckPath = "/api/v1/admin/admin-https/check";
inline constexpr std::string_view kAdminHttpsApplyPath = "/api/v1/admin/admin-https/apply";

// The switch's body: exactly one key.
struct EnabledDocument {
  bool enabled = false;
};
const json::RecordSpec& record_spec(const EnabledDocument*);

// The status document, keys in their fixed order.
std::string status_document(const admin_https::AdminHttpsStatus& status);

// The error reply of a service error: 409 not_linked / admin_https_disabled / admin_https_busy,
// 429 admin_https_too_soon with retryAfter, 503 admin_https_unavailable.
admin_http::AdminResponse error_reply(const admin_https::AdminHttpsError& error);

admin_http::Router admin_https_router(std::shared_ptr<admin_https::AdminHttps> service);

}  // namespace korvane::admin_https_routes
