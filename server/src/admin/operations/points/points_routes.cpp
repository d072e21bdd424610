#include "admin/operations/points/points_routes.hpp"

#include "admin/listener/http/request_body.hpp"

#include <array>
#include <exception>
#include <limits>
#include <utility>

#include "admin/listener/http/error_body.hpp"
#include "admin/settings/settings_families/settings_frame.hpp"
#include "admin/operations/request_documents/uuid_value.hpp"
#include "base/json/request_body.hpp"
#include "base/json/writer.hpp"
#include "rt/runtime/blocking.hpp"
#include "unicode_fold.hpp"

namespace korvane::admin_points {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using points::PointError;
using points::PointErrorKind;

constexpr std::size_t kMaxReasonBytes = 1024;

struct AdjustmentRequest {
  std::int64_t delta = 0;
  std::string reason;
};

const json::RecordSpec& record_spec(const AdjustmentRequest*) {
  static constexpr std::array kFields = {
      json::field<&AdjustmentRequest::delta>("delta"),
      json::field<&AdjustmentRequest::reason>("reason"),
  };
  static constexpr json::RecordSpec kSpec{"AdjustmentRequest", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

template <class T>
using PointResult = std::expected<T, PointError>;

// Takes a permit without waiting and runs the store call with it on the blocking pool. No permit,
// or a call that ends without a result, is DatabaseBusy. Callers name the call before the
// co_await: g++ 12 released a lambda temporary built inside a co_await expression twice.
template <class T, class F>
rt::Awaitable<PointResult<T>> run_store(const PointsApiState& state, F work) {
  std::optional<rt::SemaphorePermit> permit;
  if (auto taken = state.limit->try_acquire()) permit.emplace(std::move(*taken));
  auto job = [permit = std::move(permit), work = std::move(work)]() mutable -> PointResult<T> {
    if (!permit) return std::unexpected(PointError(PointErrorKind::DatabaseBusy));
    try {
      PointResult<T> result = work();
      permit->release();
      return result;
    } catch (...) {
      return std::unexpected(PointError(PointErrorKind::DatabaseBusy));
    }
  };
  return rt::run_blocking(std::move(job));
}

using admin_http::content_type_of;
using admin_http::refusal_response;


std::string_view path_id(const AdminRequest& request) {
  return request.path_params.empty() ? std::string_view() : std::string_view(request.path_params.front());
}

// The audit action of an adjustment that did not apply: the target is the user's name when the
// path names a user that exists, else the path text as sent. Recorded before the reply is sent.
rt::Awaitable<void> audit_point_adjustment(const PointsApiState& state, const std::string& actor,
                                           const std::string& path_text,
                                           AuditOutcome outcome) {
  if (!state.audit) co_return;
  std::string target = path_text;
  if (const auto id = parse_point_user_id(path_text)) {
    auto job = [database = state.store.database, id = *id]() -> PointResult<std::optional<std::string>> {
      try {
        return points::read_username_by_id(database, id);
      } catch (...) {
        return std::unexpected(PointError(PointErrorKind::DatabaseBusy));
      }
    };
    auto name = co_await rt::run_blocking(std::move(job));
    if (name && name->has_value()) target = std::move(**name);
  }
  state.audit->record_audit_action(actor, points::kAdjustAuditAction, target, outcome);
}

}  // namespace

std::string_view audit_outcome_text(AuditOutcome outcome) {
  switch (outcome) {
    case AuditOutcome::Applied: return "applied";
    case AuditOutcome::Rejected: return "rejected";
    case AuditOutcome::Failure: return "failure";
  }
  return "failure";
}

AdminResponse point_settings_reply(std::int64_t revision, const points::PointSettings& settings) {
  // The document's own compact text, with the revision as its first key.
  const std::string document = open_nap_settings::serialize_point_settings(settings);
  std::string body = "{\"revision\":" + std::to_string(revision) + ",";
  body.append(document, 1);
  AdminResponse reply = AdminResponse::json(200, std::move(body));
  reply.headers.add("ETag", "\"" + std::to_string(revision) + "\"");
  return reply;
}

AdminResponse point_error_reply(const PointError& error) {
  switch (error.kind()) {
    case PointErrorKind::InvalidSettings: return admin_http::error_response(400, "invalid_settings");
    case PointErrorKind::RevisionConflict: return admin_http::error_response(412, "revision_conflict");
    case PointErrorKind::AccountNotFound: return admin_http::error_response(404, "point_account_not_found");
    case PointErrorKind::AccountInactive: return admin_http::error_response(409, "point_account_inactive");
    case PointErrorKind::NegativeBalance:
    case PointErrorKind::InsufficientBalance: return admin_http::error_response(422, "insufficient_points");
    case PointErrorKind::NegativeAmount: return admin_http::error_response(400, "invalid_point_amount");
    case PointErrorKind::ArithmeticOverflow: return admin_http::error_response(422, "point_overflow");
    case PointErrorKind::Persistence:
    case PointErrorKind::Storage:
    case PointErrorKind::DatabaseBusy:
    case PointErrorKind::InvalidStoredBalance: break;
  }
  return admin_http::error_response(503, "points_unavailable");
}

std::optional<points::AccountId> parse_point_user_id(std::string_view text) {
  auto parsed = admin::parse_uuid(text);
  if (!parsed) return std::nullopt;
  return parsed->bytes;
}

rt::Awaitable<AdminResponse> get_point_settings(const PointsApiState& state, AdminRequest) {
  auto work = [database = state.store.database] { return points::read_point_settings(database); };
  auto read = co_await run_store<points::RevisionedPointSettings>(state, std::move(work));
  if (!read) co_return point_error_reply(read.error());
  co_return point_settings_reply(read->revision, read->settings);
}

rt::Awaitable<AdminResponse> put_point_settings(const PointsApiState& state, AdminRequest request) {
  auto document = json::read_request_body<points::PointSettings>(content_type_of(request), request.body);
  if (!document) co_return refusal_response(document.error());
  const auto expected = admin_settings_families::parse_if_match_revision(request.headers);
  if (!expected) co_return admin_http::error_response(428, "if_match_required");
  // A value past the signed range reads as negative and ends in a revision conflict.
  const auto revision = static_cast<std::int64_t>(*expected);
  auto work = [database = state.store.database, revision, settings = std::move(*document)] {
    return points::save_point_settings(database, revision, settings);
  };
  auto saved = co_await run_store<points::RevisionedPointSettings>(state, std::move(work));
  if (!saved) co_return point_error_reply(saved.error());
  co_return point_settings_reply(saved->revision, saved->settings);
}

rt::Awaitable<AdminResponse> get_point_balance(const PointsApiState& state, AdminRequest request) {
  const std::string path_text(path_id(request));
  const auto id = parse_point_user_id(path_text);
  if (!id) co_return admin_http::error_response(400, "invalid_user_id");
  auto work = [database = state.store.database, id = *id] { return points::read_point_balance(database, id); };
  auto record = co_await run_store<std::optional<points::PointBalanceRecord>>(state, std::move(work));
  if (!record) co_return point_error_reply(record.error());
  if (!record->has_value()) co_return admin_http::error_response(404, "point_account_not_found");
  json::Writer writer;
  writer.begin_object();
  writer.key("userId");
  writer.string(path_text);
  writer.key("balance");
  writer.signed_int((*record)->balance);
  writer.key("updatedAtUtc");
  writer.string((*record)->updated_at);
  writer.end_object();
  auto body = writer.finish();
  if (!body) co_return admin_http::error_response(503, "points_unavailable");
  co_return AdminResponse::json(200, std::move(*body));
}

rt::Awaitable<AdminResponse> post_point_adjustment(const PointsApiState& state, AdminRequest request,
                                                   std::optional<AuthenticatedAdmin> admin) {
  if (!admin) co_return AdminResponse::empty(401);
  const std::string actor = admin->actor();
  auto body = json::read_request_body<AdjustmentRequest>(content_type_of(request), request.body);
  if (!body) co_return refusal_response(body.error());
  const std::string path_text(path_id(request));
  const auto id = parse_point_user_id(path_text);
  if (!id) {
    co_await audit_point_adjustment(state, actor, path_text, AuditOutcome::Rejected);
    co_return admin_http::error_response(400, "invalid_user_id");
  }
  std::string reason(encoding::trim_unicode_space(body->reason));
  if (body->delta == 0 || reason.size() > kMaxReasonBytes) {
    co_await audit_point_adjustment(state, actor, path_text, AuditOutcome::Rejected);
    co_return admin_http::error_response(400, "invalid_adjustment");
  }
  auto work = [store = state.store, id = *id, delta = body->delta, actor, reason = std::move(reason)] {
    return points::adjust_point_balance(store, id, delta, actor, reason);
  };
  auto adjusted = co_await run_store<points::PointAdjustment>(state, std::move(work));
  if (!adjusted) {
    const auto kind = adjusted.error().kind();
    const bool failure = kind == PointErrorKind::Persistence || kind == PointErrorKind::Storage;
    co_await audit_point_adjustment(state, actor, path_text, failure ? AuditOutcome::Failure : AuditOutcome::Rejected);
    co_return point_error_reply(adjusted.error());
  }
  if (state.audit) {
    state.audit->record_audit_action(actor, points::kAdjustAuditAction, adjusted->user_name, AuditOutcome::Applied);
  }
  json::Writer writer;
  writer.begin_object();
  writer.key("outcome");
  writer.string("applied");
  writer.key("balance");
  writer.signed_int(adjusted->balance);
  writer.end_object();
  co_return AdminResponse::json(200, writer.finish().value_or(std::string()));
}

admin_http::Router points_router(PointsApiState state, AdminIdentity identity) {
  // The handler behind the identity check: without an identity source every request passes.
  const auto admitted = [identity](auto handler) -> admin_http::AdminService {
    return [identity, handler = std::move(handler)](AdminRequest request) -> rt::Awaitable<AdminResponse> {
      std::optional<AuthenticatedAdmin> admin;
      if (identity) {
        admin = identity(request);
        if (!admin) return admin_http::respond(AdminResponse::empty(401));
      }
      return handler(std::move(request), std::move(admin));
    };
  };
  admin_http::Router router;
  router.route(kRouteSettings, "GET", admitted([state](AdminRequest request, std::optional<AuthenticatedAdmin>) {
                 return get_point_settings(state, std::move(request));
               }));
  router.route(kRouteSettings, "PUT", admitted([state](AdminRequest request, std::optional<AuthenticatedAdmin>) {
                 return put_point_settings(state, std::move(request));
               }));
  router.route(kRouteBalance, "GET", admitted([state](AdminRequest request, std::optional<AuthenticatedAdmin>) {
                 return get_point_balance(state, std::move(request));
               }));
  router.route(kRouteAdjustments, "POST",
               admitted([state](AdminRequest request, std::optional<AuthenticatedAdmin> admin) {
                 return post_point_adjustment(state, std::move(request), std::move(admin));
               }));
  return router;
}

}  // namespace korvane::admin_points
