#include <algorithm>

#include "admin/listener/http/admin_lease.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/access/session_auth/admin_auth_router.hpp"
#include "admin/access/session_auth/admin_authentication.hpp"
#include "admin/access/session_auth/origin_check.hpp"
#include "admin/access/session_auth/request_inputs.hpp"

namespace korvane::admin_session_auth {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_http::AdminService;

constexpr std::string_view kEventStreamType = "text/event-stream";

bool is_state_changing(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH";
}

bool is_websocket_request(const AdminRequest& request) {
  if (request.method == "CONNECT") return true;
  const auto upgrade = request.headers.find("upgrade");
  return upgrade && is_visible_text(*upgrade) && equal_ignoring_case(*upgrade, "websocket");
}

// Console pages and assets, and the two sign-in routes that work without an administrator.
bool is_exempt(const AdminRequest& request) {
  const std::string_view path = request.path();
  const bool get_or_head = request.method == "GET" || request.method == "HEAD";
  if (get_or_head && !path.starts_with("/api/")) return true;
  return (request.method == "GET" && path == kRouteSession) || (request.method == "POST" && path == kRouteLogin);
}

bool reachable_from_outside_over_plain_http(const AdminRequest& request) {
  const bool get_or_head = request.method == "GET" || request.method == "HEAD";
  return (get_or_head && !request.path().starts_with("/api/")) ||
         (request.method == "GET" && request.path() == kRouteSession);
}

bool csrf_matches(const AdminRequest& request, const AdminSession& session) {
  const auto header = request.headers.find(kCsrfHeader);
  if (!header || !is_visible_text(*header)) return false;
  const auto token = decode_token_hex(*header);
  return token && same_secret(*token, session.csrf_token);
}

bool starts_event_stream(const AdminResponse& response) {
  const auto type = response.headers.find("content-type");
  return type && is_visible_text(*type) && type->starts_with(kEventStreamType);
}

struct GuardedStream {
  std::shared_ptr<const AdminAuthState> state;
  AdminDecision decision;
  admin_http::AdminBodyStream inner;
  bool ended = false;
};

bool is_fresh(const AdminAuthState& state, const AdminDecision& decision) {
  if (!decision.session) return true;
  const AdminSessionState& shared = *decision.session->state;
  const std::uint64_t checked = shared.checked_generation.load();
  return shared.active.load() && state.clock() < shared.expiry && checked % 2 == 0 &&
         checked == shared.generation->load() &&
         state.clock() - decision.last_revalidation < state.revalidation_interval;
}

// Whether the piece or message at hand may go out: the lease still active, and valid for a
// session revalidated within the interval (else the credential is read again first). The first
// failure is for good.
rt::Awaitable<bool> lease_holds(GuardedStream& g) {
  if (g.ended) co_return false;
  bool revalidated = false;
  while (true) {
    if (!admin_lease_active(*g.state, g.decision)) break;
    if (is_fresh(*g.state, g.decision) && admin_lease_valid(*g.state, g.decision)) co_return true;
    if (revalidated || !co_await revalidate_admin_lease(*g.state, g.decision)) break;
    revalidated = true;
  }
  g.ended = true;
  co_return false;
}

// Each piece goes out only while the lease holds; the first failure ends the body for good.
admin_http::AdminBodyStream lease_guarded_body(std::shared_ptr<GuardedStream> guard) {
  return [guard]() -> rt::Awaitable<std::optional<std::string>> {
    GuardedStream& g = *guard;
    if (g.ended || !admin_lease_active(*g.state, g.decision)) {
      g.ended = true;
      co_return std::nullopt;
    }
    auto piece = co_await g.inner();
    if (!piece) {
      g.ended = true;
      co_return std::nullopt;
    }
    if (co_await lease_holds(g)) co_return piece;
    co_return std::nullopt;
  };
}

rt::Awaitable<AdminResponse> run_layer(std::shared_ptr<const AdminAuthState> state, AdminRequest request,
                                       AdminService next) {
  if (is_outside_plain_http_peer(state->access->exposure(), request.peer) &&
      !reachable_from_outside_over_plain_http(request)) {
    co_return admin_http::error_response(403, kRequestForbidden);
  }
  if (is_exempt(request)) co_return co_await next(std::move(request));

  auto decision = co_await authenticate_admin_request(*state, request.peer.peer, session_cookie_of(request),
                                                      visible_host_of(request));
  if (!decision) {
    if (decision.error() == AuthFailure::NotAuthenticated) {
      co_return admin_http::error_response(401, kAuthenticationRequired);
    }
    co_return admin_http::error_response(503, kAuthenticationUnavailable);
  }
  if (is_state_changing(request.method)) {
    if (!origin_passes(*state, request)) co_return admin_http::error_response(403, kRequestForbidden);
    if (decision->session && !csrf_matches(request, *decision->session)) {
      co_return admin_http::error_response(403, kRequestForbidden);
    }
  } else if (is_websocket_request(request) && !origin_passes(*state, request)) {
    co_return admin_http::error_response(403, kRequestForbidden);
  }

  request.request_extensions.insert(std::make_shared<const admin_http::AuthenticatedAdmin>(decision->admin()));
  request.request_extensions.insert(std::make_shared<const AdminDecision>(*decision));
  if (is_websocket_request(request)) {
    // The event WebSocket runs the same lease test before each message it sends.
    auto guard = std::make_shared<GuardedStream>(GuardedStream{state, *decision, {}, false});
    request.request_extensions.insert(std::make_shared<const admin_http::AdminLease>(
        admin_http::AdminLease{[guard]() { return lease_holds(*guard); }}));
  }
  AdminResponse response = co_await next(std::move(request));
  if (response.body_stream && starts_event_stream(response)) {
    auto guard = std::make_shared<GuardedStream>(GuardedStream{state, std::move(*decision), std::move(response.body_stream)});
    response.body_stream = lease_guarded_body(std::move(guard));
  }
  co_return response;
}

}  // namespace

admin_http::AdminLayer admin_auth_layer(std::shared_ptr<const AdminAuthState> state) {
  return [state](AdminRequest request, AdminService next) { return run_layer(state, std::move(request), std::move(next)); };
}

}  // namespace korvane::admin_session_auth
