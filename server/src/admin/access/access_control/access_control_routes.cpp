#include "admin/access/access_control/access_control_routes.hpp"

#include <charconv>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "admin/access/access_control/access_rule_documents.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/request_body.hpp"
#include "settings/access_rules/access_rule_store.hpp"

namespace korvane::admin_access_control {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_session_auth::AuditOutcome;
using access_rules::AccessControlRule;

constexpr std::string_view kUnavailable = "access_control_unavailable";
constexpr std::string_view kNotFound = "access_rule_not_found";

AdminResponse unavailable() { return admin_http::error_response(503, kUnavailable); }
AdminResponse ok_reply() { return AdminResponse::json(200, "{\"ok\":true}"); }

// A decimal signed 64-bit integer with an optional sign.
std::optional<std::int64_t> parse_rule_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

rt::Awaitable<AdminResponse> list_access_rules(std::shared_ptr<const AccessControlState> state, AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  auto job = [database = state->database] { return access_rules::load_access_control_rules(database); };
  auto loaded = co_await admin_http::run_store_job(std::move(job));
  if (!loaded || !*loaded) co_return unavailable();
  json::Writer writer;
  writer.begin_object();
  writer.key("rules");
  writer.begin_array();
  for (const AccessControlRule& rule : **loaded) write_access_rule_row(writer, rule);
  writer.end_array();
  writer.end_object();
  auto body = writer.finish();
  if (!body) co_return unavailable();
  co_return AdminResponse::json(200, std::move(*body));
}

rt::Awaitable<AdminResponse> create_access_rule(std::shared_ptr<const AccessControlState> state,
                                                AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<CreateDocument>(request);
  if (!body) co_return std::move(body.error());
  const auto action = access_rules::parse_access_rule_action(body->action);
  if (!action) {
    co_await admin_session_auth::record_admin_audit(state->audit, *admin, kAuditAction, body->value,
                                                    AuditOutcome::Rejected);
    co_return admin_http::error_response(400, "unsupported_access_action");
  }
  auto job = [database = state->database, value = body->value, action = *action, enabled = body->enabled] {
    return access_rules::insert_access_control_rule(database, value, action, enabled);
  };
  auto inserted = co_await admin_http::run_store_job(std::move(job));
  if (!inserted) co_return unavailable();
  if (!*inserted) {
    const auto* refused = std::get_if<access_rules::AccessRuleValueError>(&inserted->error());
    if (!refused) co_return unavailable();
    co_await admin_session_auth::record_admin_audit(state->audit, *admin, kAuditAction, body->value,
                                                    AuditOutcome::Rejected);
    json::Writer writer;
    writer.begin_object();
    writer.key("detail");
    writer.string(access_rules::message(*refused));
    writer.key("error");
    writer.string("invalid_access_rule");
    writer.end_object();
    co_return AdminResponse::json(400, writer.finish().value_or(std::string()));
  }
  const AccessControlRule& rule = **inserted;
  co_await admin_session_auth::record_admin_audit(state->audit, *admin, kAuditAction, rule.value,
                                                  AuditOutcome::Success);
  json::Writer writer;
  write_access_rule_row(writer, rule);
  auto written = writer.finish();
  if (!written) co_return unavailable();
  co_return AdminResponse::json(200, std::move(*written));
}

std::optional<std::int64_t> path_rule_id(const AdminRequest& request) {
  if (request.path_params.empty()) return std::nullopt;
  return parse_rule_id(request.path_params.front());
}

AdminResponse path_refusal(const AdminRequest& request) {
  const std::string_view text = request.path_params.empty() ? std::string_view() : request.path_params.front();
  return admin_http::plain_text_response(400, fmt::format("Invalid URL: Cannot parse `{}` to a `i64`", text));
}

rt::Awaitable<AdminResponse> set_access_rule_enabled(std::shared_ptr<const AccessControlState> state,
                                                     AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  const auto id = path_rule_id(request);
  if (!id) co_return path_refusal(request);
  auto body = admin_http::read_json_body<UpdateDocument>(request);
  if (!body) co_return std::move(body.error());
  const std::string target = fmt::format("rule:{}:{}", *id, body->enabled ? "on" : "off");
  auto job = [database = state->database, id = *id, enabled = body->enabled] {
    return access_rules::set_access_control_rule_enabled(database, id, enabled);
  };
  auto changed = co_await admin_http::run_store_job(std::move(job));
  if (!changed || !*changed) co_return unavailable();
  if (!**changed) co_return admin_http::error_response(404, kNotFound);
  co_await admin_session_auth::record_admin_audit(state->audit, *admin, kAuditAction, target, AuditOutcome::Success);
  co_return ok_reply();
}

rt::Awaitable<AdminResponse> delete_access_rule(std::shared_ptr<const AccessControlState> state,
                                                AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  const auto id = path_rule_id(request);
  if (!id) co_return path_refusal(request);
  auto job = [database = state->database, id = *id] { return access_rules::delete_access_control_rule(database, id); };
  auto removed = co_await admin_http::run_store_job(std::move(job));
  if (!removed || !*removed) co_return unavailable();
  if (!**removed) co_return admin_http::error_response(404, kNotFound);
  co_await admin_session_auth::record_admin_audit(state->audit, *admin, kAuditAction, (**removed)->value,
                                                  AuditOutcome::Success);
  co_return ok_reply();
}

}  // namespace

admin_http::Router access_control_router(AccessControlState state) {
  auto shared = std::make_shared<const AccessControlState>(std::move(state));
  admin_http::Router router;
  router.route(kRouteRules, "GET", [shared](AdminRequest request) { return list_access_rules(shared, std::move(request)); });
  router.route(kRouteRules, "POST",
               [shared](AdminRequest request) { return create_access_rule(shared, std::move(request)); });
  router.route(kRouteRule, "POST",
               [shared](AdminRequest request) { return set_access_rule_enabled(shared, std::move(request)); });
  router.route(kRouteRule, "DELETE",
               [shared](AdminRequest request) { return delete_access_rule(shared, std::move(request)); });
  return router;
}

}  // namespace korvane::admin_access_control
