#include <fmt/format.h>

#include "admin/listener/http/error_body.hpp"
#include "admin/access/session_auth/admin_auth_router.hpp"
#include "admin/access/session_auth/admin_authentication.hpp"
#include "admin/access/session_auth/auth_documents.hpp"
#include "admin/access/session_auth/origin_check.hpp"
#include "admin/access/session_auth/request_inputs.hpp"
#include "admin/listener/web/admin_session_cookie.hpp"
#include "admin/listener/http/request_body.hpp"

namespace korvane::admin_session_auth {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;

AdminResponse forbidden() { return admin_http::error_response(403, kRequestForbidden); }
AdminResponse unauthenticated() { return admin_http::error_response(401, kAuthenticationRequired); }
AdminResponse unavailable() { return admin_http::error_response(503, kAuthenticationUnavailable); }

AdminResponse view_reply(const AdminSessionView& view) {
  return AdminResponse::json(200, write_admin_session_view(view));
}

enum class Checked : std::uint8_t { Matches, Refused, Failed };
struct CheckOutcome {
  Checked result = Checked::Failed;
  std::string user_name;
  Digest fingerprint{};
};

rt::Awaitable<AdminResponse> handle_admin_login(std::shared_ptr<const AdminAuthState> state, AdminRequest request) {
  if (request.body.size() > kAuthBodyLimit) {
    co_return admin_http::plain_text_response(413, "length limit exceeded");
  }
  auto body = admin_http::read_json_body<AdminLoginRequest>(request);
  if (!body) co_return std::move(body.error());
  const std::string username = std::move(body->username);
  const protocol::SecretBytes password = protocol::SecretBytes::take_from(body->password);

  const auto access = state->access->read();
  if (!peer_within_exposure(access.exposure, request.peer.peer.ip)) co_return forbidden();
  if (!access.password_required) co_return forbidden();
  if (!origin_passes(*state, request)) co_return forbidden();
  if (!state->limiter->admit_login_attempt(request.peer.peer.ip)) co_return unauthenticated();

  auto permit = co_await state->sign_in_gate->acquire();
  if (!permit) co_return unavailable();
  // A name or password holding NUL never matches; it goes to no C call.
  const bool has_nul = username.find('\0') != std::string::npos ||
                       password.expose().view().find('\0') != std::string_view::npos;
  auto job = [check = state->credentials.check, username, password, has_nul,
              permit = std::move(*permit)]() -> CheckOutcome {
    if (has_nul) return CheckOutcome{Checked::Refused};
    auto checked = check(username, password);
    if (!checked) return CheckOutcome{Checked::Failed};
    if (!*checked) return CheckOutcome{Checked::Refused};
    return CheckOutcome{Checked::Matches, (*checked)->username, sha256((*checked)->password_hash)};
  };
  // Named, not a temporary inside the co_await expression: g++ 12 destroys such temporaries twice.
  std::optional<CheckOutcome> checked = co_await admin_http::run_store_job(std::move(job));
  const CheckOutcome outcome = checked ? std::move(*checked) : CheckOutcome{};
  if (outcome.result == Checked::Failed) co_return unavailable();
  if (outcome.result == Checked::Refused) co_return unauthenticated();

  state->limiter->forget_login_attempts(request.peer.peer.ip);
  auto created = state->sessions->create_admin_session(outcome.user_name, outcome.fingerprint);
  if (!created) co_return unavailable();
  AdminResponse reply =
      view_reply(AdminSessionView{true, false, outcome.user_name, 4, created->csrf_token, true});
  reply.headers.add("set-cookie", build_session_cookie(created->session_token, kSessionLifetime, request.peer.secure));
  co_return reply;
}

rt::Awaitable<AdminResponse> handle_admin_session(std::shared_ptr<const AdminAuthState> state, AdminRequest request) {
  const auto access = state->access->read();
  if (!peer_within_exposure(access.exposure, request.peer.peer.ip)) co_return unauthenticated();
  auto decision = co_await authenticate_admin_request(*state, request.peer.peer, session_cookie_of(request), visible_host_of(request));
  if (!decision) {
    if (decision.error() == AuthFailure::Unavailable) co_return unavailable();
    co_return view_reply(AdminSessionView{false, false, std::nullopt, std::nullopt, std::nullopt, access.password_required});
  }
  AdminSessionView view{true, !decision->session.has_value(), std::nullopt, 4, std::nullopt, access.password_required};
  if (decision->session) {
    view.username = decision->session->user_name;
    view.csrf_token = encode_token_hex(decision->session->csrf_token);
  }
  co_return view_reply(view);
}

rt::Awaitable<AdminResponse> handle_admin_logout(std::shared_ptr<const AdminAuthState> state, AdminRequest request) {
  auto decision = co_await authenticate_admin_request(*state, request.peer.peer, session_cookie_of(request), visible_host_of(request));
  if (!decision) {
    if (decision.error() == AuthFailure::Unavailable) co_return unavailable();
    co_return unauthenticated();
  }
  if (decision->session) state->sessions->remove_admin_session(decision->session->key);
  AdminResponse reply = AdminResponse::empty(204);
  reply.headers.add("set-cookie", std::string(kSignOutCookie));
  co_return reply;
}

}  // namespace

std::string build_session_cookie(std::string_view token, std::chrono::seconds max_age, bool secure) {
  const auto seconds = std::max<std::chrono::seconds::rep>(max_age.count(), 1);
  return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict; Max-Age={}{}", admin::kAdminSessionCookieName, token,
                     seconds, secure ? "; Secure" : "");
}

admin_http::Router& build_admin_auth_router(admin_http::Router& router, std::shared_ptr<const AdminAuthState> state) {
  router.route(kRouteLogin, "POST", [state](AdminRequest request) { return handle_admin_login(state, std::move(request)); });
  router.route(kRouteSession, "GET",
               [state](AdminRequest request) { return handle_admin_session(state, std::move(request)); });
  router.route(kRouteLogout, "POST",
               [state](AdminRequest request) { return handle_admin_logout(state, std::move(request)); });
  router.layer(admin_auth_layer(std::move(state)));
  return router;
}

}  // namespace korvane::admin_session_auth
