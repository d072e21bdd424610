#include "admin/settings/admin_https/admin_https_routes.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/request_body.hpp"
#include "base/json/writer.hpp"
#include "base/os_datetime/local_time.hpp"

namespace korvane::admin_https_routes {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_https::AdminHttps;
using admin_https::AdminHttpsError;
using admin_https::AdminHttpsErrorKind;
using admin_https::AdminHttpsStatus;

namespace {

constexpr std::string_view kUnavailable = "admin_https_unavailable";

// Seconds since 1970 (0 before), read inside each blocking job.
std::int64_t unix_now() { return os_datetime::unix_time_now_seconds(); }

void optional_text(json::Writer& writer, std::string_view key, const std::optional<std::string>& text) {
  writer.key(key);
  if (text) {
    writer.string(*text);
  } else {
    writer.null();
  }
}

void certificate(json::Writer& writer, const std::optional<admin_https::CertificateSummaryView>& view) {
  writer.key("certificate");
  if (!view) return writer.null();
  writer.begin_object();
  writer.key("host");
  writer.string(view->host);
  writer.key("notAfter");
  writer.string(view->not_after);
  writer.key("receivedAt");
  writer.string(view->received_at);
  writer.end_object();
}

void remote(json::Writer& writer, const std::optional<admin_https::RemoteStateView>& view) {
  writer.key("remote");
  if (!view) return writer.null();
  writer.begin_object();
  writer.key("status");
  writer.string(view->status);
  optional_text(writer, "error", view->error);
  writer.key("at");
  writer.string(view->at);
  writer.end_object();
}

void result(json::Writer& writer, const std::optional<admin_https::ResultView>& view) {
  writer.key("lastResult");
  if (!view) return writer.null();
  writer.begin_object();
  writer.key("code");
  writer.string(view->code);
  writer.key("at");
  writer.string(view->at);
  writer.end_object();
}

AdminResponse status_reply(const AdminHttpsStatus& status) {
  return AdminResponse::json(200, status_document(status));
}

// A job's answer: the status document or the error reply; 503 for a job that was lost.
template <class Answer>
AdminResponse answer_of(const std::optional<Answer>& joined) {
  if (!joined) return admin_http::error_response(503, kUnavailable);
  if (!*joined) return error_reply(joined->error());
  return status_reply(**joined);
}

rt::Awaitable<AdminResponse> run_now(std::shared_ptr<AdminHttps> service, bool apply) {
  // Jobs are named before they are awaited: a lambda made inside the awaited expression is not
  // kept safely across the suspension by this compiler.
  auto run = [service, apply] { return service->manual_run(unix_now(), apply); };
  auto ran = co_await admin_http::run_store_job(std::move(run));
  if (!ran) co_return admin_http::error_response(503, kUnavailable);
  if (!*ran) co_return error_reply(ran->error());
  service->wake().notify_one();
  auto read = [service] { return service->status(unix_now()); };
  auto status = co_await admin_http::run_store_job(std::move(read));
  co_return answer_of(status);
}

rt::Awaitable<AdminResponse> show_status(std::shared_ptr<AdminHttps> service) {
  auto read = [service] { return service->status(unix_now()); };
  auto status = co_await admin_http::run_store_job(std::move(read));
  co_return answer_of(status);
}

rt::Awaitable<AdminResponse> switch_to(std::shared_ptr<AdminHttps> service, bool enabled) {
  auto change = [service, enabled] { return service->set_enabled(enabled, unix_now()); };
  auto status = co_await admin_http::run_store_job(std::move(change));
  co_return answer_of(status);
}

}  // namespace

const json::RecordSpec& record_spec(const EnabledDocument*) {
  static constexpr std::array kFields = {json::field<&EnabledDocument::enabled>("enabled")};
  static constexpr json::RecordSpec kSpec{"EnabledDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

std::string status_document(const AdminHttpsStatus& status) {
  json::Writer writer;
  writer.begin_object();
  writer.key("service");
  writer.string(status.service);
  writer.key("linked");
  writer.boolean(status.linked);
  optional_text(writer, "fqdn", status.fqdn);
  writer.key("enabled");
  writer.boolean(status.enabled);
  writer.key("serving");
  writer.string(status.serving);
  certificate(writer, status.certificate);
  remote(writer, status.remote);
  writer.key("hosts");
  writer.begin_array();
  for (const auto& row : status.hosts) {
    writer.begin_object();
    writer.key("host");
    writer.string(row.host);
    writer.key("primary");
    writer.boolean(row.primary);
    certificate(writer, row.certificate);
    remote(writer, row.remote);
    result(writer, row.last_result);
    writer.end_object();
  }
  writer.end_array();
  result(writer, status.last_result);
  optional_text(writer, "nextCheckAt", status.next_check_at);
  optional_text(writer, "applyNotBefore", status.apply_not_before);
  writer.key("quota");
  writer.begin_object();
  writer.key("limit");
  writer.signed_int(admin_https::kQuotaLimit);
  writer.key("windowDays");
  writer.signed_int(30);
  writer.key("required");
  writer.signed_int(status.quota_required);
  writer.key("recent");
  writer.signed_int(status.quota_recent);
  writer.end_object();
  writer.end_object();
  return writer.finish().value_or("{}");
}

AdminResponse error_reply(const AdminHttpsError& error) {
  switch (error.kind) {
    case AdminHttpsErrorKind::NotLinked:
      return admin_http::error_response(409, "not_linked");
    case AdminHttpsErrorKind::Disabled:
      return admin_http::error_response(409, "admin_https_disabled");
    case AdminHttpsErrorKind::Busy:
      return admin_http::error_response(409, "admin_https_busy");
    case AdminHttpsErrorKind::TooSoon: {
      json::Writer writer;
      writer.begin_object();
      writer.key("error");
      writer.string("admin_https_too_soon");
      writer.key("retryAfter");
      writer.unsigned_int(static_cast<std::uint64_t>(std::max<std::int64_t>(error.seconds_to_wait, 0)));
      writer.end_object();
      return AdminResponse::json(429, writer.finish().value_or("{}"));
    }
    case AdminHttpsErrorKind::Storage:
      break;
  }
  return admin_http::error_response(503, kUnavailable);
}

admin_http::Router admin_https_router(std::shared_ptr<AdminHttps> service) {
  // The handlers hand the service to coroutines by value: a coroutine never reads the capture of
  // a handler that may be gone before it resumes.
  admin_http::Router router;
  router.route(kAdminHttpsPath, "GET", [service](AdminRequest request) -> rt::Awaitable<AdminResponse> {
    if (!admin_http::authenticated_admin(request)) return admin_http::respond(AdminResponse::empty(401));
    return show_status(service);
  });
  router.route(kAdminHttpsPath, "PUT", [service](AdminRequest request) -> rt::Awaitable<AdminResponse> {
    if (!admin_http::authenticated_admin(request)) return admin_http::respond(AdminResponse::empty(401));
    auto body = admin_http::read_json_body<EnabledDocument>(request);
    if (!body) return admin_http::respond(std::move(body.error()));
    return switch_to(service, body->enabled);
  });
  router.route(kAdminHttpsCheckPath, "POST", [service](AdminRequest request) -> rt::Awaitable<AdminResponse> {
    if (!admin_http::authenticated_admin(request)) return admin_http::respond(AdminResponse::empty(401));
    return run_now(service, false);
  });
  router.route(kAdminHttpsApplyPath, "POST", [service](AdminRequest request) -> rt::Awaitable<AdminResponse> {
    if (!admin_http::authenticated_admin(request)) return admin_http::respond(AdminResponse::empty(401));
    return run_now(service, true);
  });
  return router;
}

}  // namespace korvane::admin_https_routes
