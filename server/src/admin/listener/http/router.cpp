#include "admin/listener/http/router.hpp"

#include <algorithm>
#include <ranges>

#include <fmt/format.h>

#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/query_string.hpp"
#include "rt/fatal.hpp"

namespace korvane::admin_http {
namespace {

std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  for (const auto piece : std::views::split(path, '/')) segments.emplace_back(piece.begin(), piece.end());
  return segments;
}

bool is_parameter(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

struct CompiledRoute {
  std::vector<std::string_view> segments;  // views into the route's path
  const Router::Route* route;
};

struct RouterCore {
  std::vector<Router::Route> routes;
  std::vector<CompiledRoute> compiled;
  std::optional<AdminService> fallback;
};

bool matches(const CompiledRoute& route, const std::vector<std::string_view>& segments) {
  if (route.segments.size() != segments.size()) return false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (is_parameter(route.segments[i])) {
      if (segments[i].empty()) return false;
    } else if (route.segments[i] != segments[i]) {
      return false;
    }
  }
  return true;
}

// True when `a` has a literal segment where `b` has a parameter at the first place they differ.
bool more_specific(const CompiledRoute& a, const CompiledRoute& b) {
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    const bool a_param = is_parameter(a.segments[i]);
    if (a_param != is_parameter(b.segments[i])) return !a_param;
  }
  return false;
}

const CompiledRoute* find_route(const RouterCore& core, std::string_view path) {
  const auto segments = split_segments(path);
  const CompiledRoute* best = nullptr;
  for (const auto& route : core.compiled) {
    if (!matches(route, segments)) continue;
    if (!best || more_specific(route, *best)) best = &route;
  }
  return best;
}

// Each parameter as the segment means it: a browser escapes a name's "#", "%" or space there. A
// malformed escape is handed on as written, which names nothing a handler can find.
std::vector<std::string> parameters_of(const CompiledRoute& route, std::string_view path) {
  const auto segments = split_segments(path);
  std::vector<std::string> parameters;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!is_parameter(route.segments[i])) continue;
    auto decoded = decode_percent_escapes(segments[i], false);
    parameters.push_back(decoded ? std::move(*decoded) : std::string(segments[i]));
  }
  return parameters;
}

const AdminService* handler_for(const Router::Route& route, std::string_view method) {
  for (const auto& entry : route.methods) {
    if (entry.method == method) return &entry.handler;
  }
  return nullptr;
}

rt::Awaitable<AdminResponse> dispatch(std::shared_ptr<const RouterCore> core, AdminRequest request) {
  const CompiledRoute* found = find_route(*core, request.path());
  if (!found) {
    if (core->fallback) co_return co_await (*core->fallback)(std::move(request));
    co_return error_response(404, kNotFound);
  }
  const Router::Route& route = *found->route;
  request.path_params = parameters_of(*found, request.path());
  const AdminService* handler = handler_for(route, request.method);
  if (!handler && request.method == "HEAD") handler = handler_for(route, "GET");
  if (!handler) {
    AdminResponse refused = AdminResponse::empty(405);
    refused.headers.add("allow", allow_header(route));
    co_return refused;
  }
  co_return co_await (*handler)(std::move(request));
}

}  // namespace

Router& Router::route(std::string_view path, std::string_view method, AdminService handler) {
  auto existing = std::ranges::find(routes_, path, &Route::path);
  if (existing == routes_.end()) {
    routes_.push_back(Route{std::string(path), {}});
    existing = std::prev(routes_.end());
  }
  if (handler_for(*existing, method)) rt::fatal(fmt::format("admin route {} {} defined twice", method, path));
  existing->methods.push_back(MethodHandler{std::string(method), std::move(handler)});
  return *this;
}

Router& Router::merge(Router other) {
  if (!other.layers_.empty()) rt::fatal("a router with layers merged into another");
  for (auto& route : other.routes_) {
    for (auto& entry : route.methods) this->route(route.path, entry.method, std::move(entry.handler));
  }
  if (other.fallback_) fallback(std::move(*other.fallback_));
  extensions_.merge_from(other.extensions_);
  return *this;
}

Router& Router::fallback(AdminService handler) {
  if (fallback_) rt::fatal("two fallbacks in the admin router");
  fallback_ = std::move(handler);
  return *this;
}

Router& Router::layer(AdminLayer layer) {
  layers_.push_back(std::move(layer));
  return *this;
}

AdminService Router::into_service() && {
  auto core = std::make_shared<RouterCore>();
  core->routes = std::move(routes_);
  for (const auto& route : core->routes) core->compiled.push_back(CompiledRoute{split_segments(route.path), &route});
  core->fallback = std::move(fallback_);
  auto extensions = std::make_shared<const RequestExtensions>(std::move(extensions_));
  AdminService service = [core = std::shared_ptr<const RouterCore>(std::move(core))](AdminRequest request) {
    return dispatch(core, std::move(request));
  };
  for (auto& layer : layers_) {
    service = [layer = std::move(layer), inner = std::move(service)](AdminRequest request) {
      return layer(std::move(request), inner);
    };
  }
  // The handles reach the outermost layer too.
  return [extensions, service = std::move(service)](AdminRequest request) {
    request.extensions = extensions;
    return service(std::move(request));
  };
}

std::string allow_header(const Router::Route& route) {
  const bool own_head = handler_for(route, "HEAD") != nullptr;
  std::string allow;
  for (const auto& entry : route.methods) {
    if (!allow.empty()) allow += ", ";
    allow += entry.method;
    if (entry.method == "GET" && !own_head) allow += ", HEAD";
  }
  return allow;
}

}  // namespace korvane::admin_http
