#include "admin/settings/facenap_compat/facenap_compat_routes.hpp"

#include <memory>
#include <utility>

#include "settings/facenap_compat/facenap_compat_store.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/operations/request_documents/mail_documents.hpp"
#include "base/json/writer.hpp"

namespace korvane::admin_facenap_compat {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_session_auth::AuditOutcome;

constexpr std::string_view kAuditAction = "admin.facenap_compat.update";

AdminResponse facenap_compat_unavailable_response() {
  return admin_http::error_response(503, "facenap_compat_unavailable");
}

AdminResponse status_reply(const FaceNapCompatFlags& flags) {
  json::Writer writer;
  writer.begin_object();
  writer.key("cryptidLoginEnabled");
  writer.boolean(flags.cryptid_login_enabled);
  writer.key("cryptidKeyConfigured");
  writer.boolean(flags.cryptid_key_configured);
  writer.end_object();
  return AdminResponse::json(200, writer.finish().value_or(std::string()));
}

rt::Awaitable<AdminResponse> get_facenap_compat(std::shared_ptr<const FaceNapCompatState> state, AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  auto job = [database = state->database] { return load_facenap_cryptid_settings(database); };
  auto loaded = co_await admin_http::run_store_job(std::move(job));
  if (!loaded || !*loaded) co_return facenap_compat_unavailable_response();
  co_return status_reply(**loaded);
}

rt::Awaitable<AdminResponse> put_facenap_compat(std::shared_ptr<const FaceNapCompatState> state, AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<admin::FaceNapCompatDocument>(request);
  if (!body) co_return std::move(body.error());
  std::optional<protocol::SecretBytes> key;
  if (!body->cryptid_key.empty()) key = std::move(body->cryptid_key);
  const std::string target = key ? "key" : "settings";
  auto job = [database = state->database, enabled = body->cryptid_login_enabled, key = std::move(key),
              actor = admin->actor()] { return save_facenap_compat_settings(database, enabled, key, actor); };
  auto saved = co_await admin_http::run_store_job(std::move(job));
  const bool ok = saved && *saved;
  co_await admin_session_auth::record_admin_audit(state->audit, *admin, kAuditAction, target,
                                                  ok ? AuditOutcome::Success : AuditOutcome::Failure);
  if (!ok) co_return facenap_compat_unavailable_response();
  co_return status_reply(**saved);
}

}  // namespace

admin_http::Router facenap_compat_routes(FaceNapCompatState state) {
  auto shared = std::make_shared<const FaceNapCompatState>(std::move(state));
  admin_http::Router router;
  router.route(kFaceNapCompatPath, "GET",
               [shared](AdminRequest request) { return get_facenap_compat(shared, std::move(request)); });
  router.route(kFaceNapCompatPath, "PUT",
               [shared](AdminRequest request) { return put_facenap_compat(shared, std::move(request)); });
  return router;
}

}  // namespace korvane::admin_facenap_compat
