#pragma once
// The admin API's four point routes: GET and PUT the point settings document (revisioned by
// ETag and If-Match), GET a user's balance and POST an adjustment of it. The admin
// authentication admits a request before these handlers run. Each handler hands one store call
// to the blocking pool under one permit of a limit of 4, taken without waiting: a request that
// finds none free is answered 503 "points_unavailable" at once. The permit travels with the job,
// so it comes back when the job ends, also when the waiting handler has gone away.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "admin/operations/backup_restore/admin_routes.hpp"
#include "admin/listener/http/admin_exchange.hpp"
#include "admin/listener/http/router.hpp"
#include "storage/points/point_accounts.hpp"
#include "storage/points/point_error.hpp"
#include "storage/points/point_settings_store.hpp"
#include "rt/sync/semaphore.hpp"

namespace korvane::admin_points {

using backup_restore::AuthenticatedAdmin;

inline constexpr std::string_view kRouteSettings = "/api/v1/admin/settings/points";
inline constexpr std::string_view kRouteBalance = "/api/v1/admin/users/{id}/points";
inline constexpr std::string_view kRouteAdjustments = "/api/v1/admin/users/{id}/points/adjustments";
inline constexpr std::uint64_t kPointsApiPermits = 4;

enum class AuditOutcome : std::uint8_t { Applied, Rejected, Failure };
std::string_view audit_outcome_text(AuditOutcome outcome);

// The operation log's audit action as these routes record it; implemented by the operation-log
// service, callable from any thread, reporting its own failures.
class PointAuditRecorder {
 public:
  virtual ~PointAuditRecorder() = default;
  virtual void record_audit_action(std::string_view actor, std::string_view action, std::string_view target,
                                   AuditOutcome outcome) = 0;
};

struct PointsApiState {
  std::shared_ptr<PointAuditRecorder> audit;  // null while the operation log is unavailable
  points::PointStore store;
  std::shared_ptr<rt::Semaphore> limit = std::make_shared<rt::Semaphore>(kPointsApiPermits);
};

// The administrator the authentication admitted with the request; none when it carries none.
using AdminIdentity = std::function<std::optional<AuthenticatedAdmin>(const admin_http::AdminRequest&)>;

// --- Pure parts ---

// 200 with {"revision":N, the ten keys of the document} and ETag "\"N\"".
admin_http::AdminResponse point_settings_reply(std::int64_t revision, const points::PointSettings& settings);
admin_http::AdminResponse point_error_reply(const points::PointError& error);
// The path's user id in any of the four UUID text forms; none otherwise.
std::optional<points::AccountId> parse_point_user_id(std::string_view text);

// --- Handlers ---
// The state must outlive the returned awaitable (the router keeps it in its handlers).

rt::Awaitable<admin_http::AdminResponse> get_point_settings(const PointsApiState& state, admin_http::AdminRequest request);
rt::Awaitable<admin_http::AdminResponse> put_point_settings(const PointsApiState& state, admin_http::AdminRequest request);
rt::Awaitable<admin_http::AdminResponse> get_point_balance(const PointsApiState& state, admin_http::AdminRequest request);
rt::Awaitable<admin_http::AdminResponse> post_point_adjustment(const PointsApiState& state, admin_http::AdminRequest request,
                                                               std::optional<AuthenticatedAdmin> admin);

// The four routes, for the admin router to merge. With an identity source, a request it admits
// no administrator for is answered 401 on every route; without one, only the adjustment asks
// for an administrator (and is refused 401).
admin_http::Router points_router(PointsApiState state, AdminIdentity identity);

}  // namespace korvane::admin_points
