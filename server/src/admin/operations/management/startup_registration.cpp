#include "admin/operations/management/startup_registration.hpp"

#include <cstdio>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/operations/request_documents/management_documents.hpp"
#include "base/json/writer.hpp"

namespace korvane::admin_management {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_session_auth::AuditOutcome;
using StartupState = std::shared_ptr<const StartupRegistrationState>;

constexpr std::string_view kAuditStartupRegistration = "admin.startup_registration.update";
constexpr std::string_view kDegradedLine = "KORVANE_STARTUP_REGISTRATION_DEGRADED error=";

struct ReadBack {
  std::expected<StartupRegistrationStatus, StartupRegistrationFailure> status;
  std::string command;
  bool starts_this_data_root = false;
};

struct ChangeOutcome {
  std::expected<void, StartupRegistrationFailure> set;
  std::optional<ReadBack> read;  // only after a successful change
};

void write_degraded(const StartupRegistrationState& state, std::string_view error) {
  const std::string line = std::string(kDegradedLine) + std::string(error);
  if (state.diagnostic) {
    state.diagnostic(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

AdminResponse unsupported_reply() { return AdminResponse::json(200, "{\"supported\":false}"); }
AdminResponse unavailable_reply() { return admin_http::error_response(503, "startup_registration_unavailable"); }

AdminResponse io_failure(const StartupRegistrationState& state, const std::string& error) {
  write_degraded(state, "autostart I/O error: " + error);
  return unavailable_reply();
}

ReadBack read_back(StartupRegistrationProvider& provider) {
  ReadBack back{provider.read_state(), {}, false};
  if (back.status) {
    back.command = provider.command_line();
    back.starts_this_data_root = provider.starts_this_data_root();
  }
  return back;
}

AdminResponse state_reply(const StartupRegistrationState& state, const ReadBack& back) {
  if (!back.status) {
    if (!back.status.error().io_error) return unsupported_reply();
    return io_failure(state, *back.status.error().io_error);
  }
  json::Writer writer;
  writer.begin_object();
  writer.key("supported");
  writer.boolean(true);
  writer.key("enabled");
  writer.boolean(back.status->enabled);
  writer.key("pointsHere");
  writer.boolean(back.status->points_here);
  writer.key("registeredCommand");
  if (back.status->registered_command) {
    writer.string(*back.status->registered_command);
  } else {
    writer.null();
  }
  writer.key("command");
  writer.string(back.command);
  writer.key("startsThisDataRoot");
  writer.boolean(back.starts_this_data_root);
  writer.end_object();
  auto body = writer.finish();
  if (!body) return unavailable_reply();
  return AdminResponse::json(200, std::move(*body));
}

rt::Awaitable<AdminResponse> get_startup_registration(StartupState state, AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  if (!state->provider) co_return unsupported_reply();
  auto job = [provider = state->provider] { return read_back(*provider); };
  auto back = co_await admin_http::run_store_job(std::move(job));
  if (!back) {
    write_degraded(*state, "join");
    co_return unavailable_reply();
  }
  co_return state_reply(*state, *back);
}

rt::Awaitable<AdminResponse> put_startup_registration(StartupState state, AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto document = admin_http::read_json_body<admin::StartupRegistrationDocument>(request);
  if (!document) co_return std::move(document.error());
  if (!state->provider) co_return unsupported_reply();
  const bool enabled = document->enabled;
  auto job = [provider = state->provider, enabled] {
    ChangeOutcome outcome{provider->set_enabled(enabled), std::nullopt};
    if (outcome.set) outcome.read = read_back(*provider);
    return outcome;
  };
  auto outcome = co_await admin_http::run_store_job(std::move(job));
  if (!outcome) {
    write_degraded(*state, "join");
    co_return unavailable_reply();
  }
  const AuditOutcome audited = outcome->set                     ? AuditOutcome::Success
                               : outcome->set.error().io_error ? AuditOutcome::Failure
                                                                : AuditOutcome::Rejected;
  co_await admin_session_auth::record_admin_audit(state->audit, *admin, kAuditStartupRegistration,
                                                  enabled ? "enable" : "disable", audited);
  if (!outcome->set) {
    if (!outcome->set.error().io_error) co_return unsupported_reply();
    co_return io_failure(*state, *outcome->set.error().io_error);
  }
  co_return state_reply(*state, *outcome->read);
}

}  // namespace

admin_http::Router startup_registration_router(StartupState state) {
  admin_http::Router router;
  router.route(kRouteStartupRegistration, "GET",
               [state](AdminRequest request) { return get_startup_registration(state, std::move(request)); });
  router.route(kRouteStartupRegistration, "PUT",
               [state](AdminRequest request) { return put_startup_registration(state, std::move(request)); });
  return router;
}

}  // namespace korvane::admin_management
