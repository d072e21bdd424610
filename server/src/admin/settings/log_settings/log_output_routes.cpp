#include "admin/settings/log_settings/log_output_routes.hpp"

#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/settings/settings_families/settings_frame.hpp"
#include "base/json/records/log_output_settings.hpp"
#include "base/json/writer.hpp"
#include "base/os_datetime/local_time.hpp"

namespace korvane::log_settings {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_http::error_response;

using SharedState = std::shared_ptr<const LogOutputRouteState>;

std::uint64_t clock_now(const LogOutputRouteState& state) {
  if (state.now) return state.now();
  const auto seconds = os_datetime::unix_time_now_seconds();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

rt::Awaitable<AdminResponse> get_log_output(SharedState state, AdminRequest) {
  // A named job: a lambda made inside a co_await expression is destroyed twice by this compiler.
  auto job = [state] { return load_log_output_settings(state->database); };
  auto loaded = co_await admin_http::run_store_job(std::move(job));
  if (!loaded || !*loaded) co_return error_response(503, kLogOutputUnavailable);
  co_return log_output_settings_reply(200, **loaded, clock_now(*state));
}

rt::Awaitable<AdminResponse> put_log_output(SharedState state, AdminRequest request) {
  auto body = admin_http::read_json_body<json::StoredLogOutputSettings>(request);
  if (!body) co_return std::move(body.error());
  const auto expected = admin_settings_families::parse_if_match_revision(request.headers);
  if (!expected) co_return error_response(428, "if_match_required");

  LogOutputChange change;
  change.login_logout = body->login_logout;
  change.search_requests = body->search_requests;
  change.browse = body->browse;
  change.file_transfers = body->file_transfers;
  auto hidden = parse_hidden_notice_modes(body->hidden_notice_modes);
  if (!hidden) co_return error_response(400, "unknown_notice_mode");
  change.hidden_notice_modes = std::move(*hidden);
  const std::uint64_t now = clock_now(*state);
  const bool keep_window = !body->diagnostic_log_span.has_value();
  if (!keep_window) {
    auto window = requested_window(*body->diagnostic_log_span, now);
    if (!window) co_return error_response(400, "unknown_diagnostic_log_span");
    change.diagnostic_expires_at = window->expires_at;
    change.diagnostic_span = window->span;
  }

  auto save = [state, change = std::move(change), keep_window, revision = *expected]() mutable
      -> std::expected<LogOutputSettings, LogOutputSettingsError> {
        if (keep_window) {
          // No span word: the stored window stays as it is, even one already run out.
          auto current = load_log_output_settings(state->database);
          if (!current) return std::unexpected(std::move(current.error()));
          change.diagnostic_expires_at = current->diagnostic_expires_at;
          change.diagnostic_span = current->diagnostic_span;
        }
        return save_log_output_settings(state->database, revision, change, kLogOutputUpdater);
      };
  auto saved = co_await admin_http::run_store_job(std::move(save));
  if (!saved) co_return error_response(503, kLogOutputUnavailable);
  if (!*saved) {
    if (saved->error().kind == LogOutputSettingsErrorKind::RevisionConflict) {
      co_return error_response(412, "revision_conflict");
    }
    co_return error_response(503, kLogOutputUnavailable);
  }
  if (state->publish_expiry) state->publish_expiry((*saved)->diagnostic_expires_at.value_or(0));
  co_return log_output_settings_reply(200, **saved, now);
}

}  // namespace

std::optional<RequestedWindow> requested_window(std::string_view word, std::uint64_t now) {
  if (word == "off") return RequestedWindow{};
  auto span = parse_span_word(word);
  if (!span) return std::nullopt;
  const std::uint64_t length = span_seconds(*span);
  const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  return RequestedWindow{now > largest - length ? largest : now + length, span};
}

AdminResponse log_output_settings_reply(int status, const LogOutputSettings& settings, std::uint64_t now) {
  const LogOutputView view =
      log_output_view(settings.login_logout, settings.search_requests, settings.file_transfers, settings.browse,
                      settings.hidden_notice_modes, settings.diagnostic_expires_at, settings.diagnostic_span);
  json::Writer writer;
  writer.begin_object();
  writer.key("revision");
  writer.signed_int(settings.revision);
  writer.key("loginLogout");
  writer.boolean(view.login_logout);
  writer.key("searchRequests");
  writer.boolean(view.search_requests);
  writer.key("browse");
  writer.boolean(view.browse);
  writer.key("fileTransfers");
  writer.boolean(view.file_transfers);
  writer.key("hiddenNoticeModes");
  writer.begin_array();
  for (const auto& mode : view.hidden_notice_modes) writer.string(mode);
  writer.end_array();
  writer.key("availableNoticeModes");
  writer.begin_array();
  for (const auto mode : kAvailableNoticeModes) writer.string(mode);
  writer.end_array();
  writer.key("diagnosticLogExpiresAt");
  if (view.diagnostic_log_expires_at) {
    writer.unsigned_int(*view.diagnostic_log_expires_at);
  } else {
    writer.null();
  }
  writer.key("diagnosticLogActiveSpan");
  const bool active = view.diagnostic_log_expires_at && view.diagnostic_log_span && now < *view.diagnostic_log_expires_at;
  if (active) {
    writer.string(*view.diagnostic_log_span);
  } else {
    writer.null();
  }
  writer.key("availableDiagnosticLogSpans");
  writer.begin_array();
  for (const auto word : kDiagnosticSpanWords) writer.string(word);
  writer.end_array();
  writer.end_object();
  auto text = writer.finish();
  if (!text) return AdminResponse::empty(500);
  AdminResponse reply = AdminResponse::json(status, std::move(*text));
  reply.headers.add("ETag", "\"" + std::to_string(settings.revision) + "\"");
  return reply;
}

admin_http::Router log_output_routes(LogOutputRouteState state) {
  auto shared = std::make_shared<const LogOutputRouteState>(std::move(state));
  admin_http::Router router;
  router.route(kLogOutputPath, "GET", [shared](AdminRequest request) { return get_log_output(shared, std::move(request)); });
  router.route(kLogOutputPath, "PUT", [shared](AdminRequest request) { return put_log_output(shared, std::move(request)); });
  return router;
}

}  // namespace korvane::log_settings
