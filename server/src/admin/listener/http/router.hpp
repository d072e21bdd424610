#pragma once
// The administration router: routes (a path and the handlers of its methods), one fallback for
// every path no route has, the shared handles installed on every request, and the layers
// wrapped around it all. Built once at start-up, then turned into one AdminService that every
// connection shares, read-only.
//
// Paths match exactly (no trailing-slash or case folding); a segment written "{name}" matches
// one non-empty segment and hands its text to the handler. Where two routes match, the one
// with a literal segment at the first place they differ wins. A path whose route lacks the
// request's method is answered 405 with an empty body and an Allow header; a GET route also
// serves HEAD (the connection then writes the GET reply without its body).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "admin/listener/http/admin_exchange.hpp"

namespace korvane::admin_http {

// Wraps the service inside it: it may answer itself or pass the request on to `next`.
using AdminLayer = std::function<rt::Awaitable<AdminResponse>(AdminRequest request, AdminService next)>;

class Router {
 public:
  struct MethodHandler {
    std::string method;
    AdminService handler;
  };
  struct Route {
    std::string path;
    std::vector<MethodHandler> methods;  // in the order added
  };

  // Adds a handler. A path and method given twice is a programming error and ends the process.
  Router& route(std::string_view path, std::string_view method, AdminService handler);
  // Takes over every route of `other` (a path present in both serves the union of their
  // methods, which must be disjoint), its fallback (at most one of the two may have one) and its
  // handles. A router with layers cannot be merged: that, like a method defined twice or two
  // fallbacks, is a programming error.
  Router& merge(Router other);
  Router& fallback(AdminService handler);
  template <class T>
  Router& extension(std::shared_ptr<T> handle) {
    extensions_.insert(std::move(handle));
    return *this;
  }
  // The layer wraps everything added so far and later, the fallback included; the layer added
  // last is the outermost.
  Router& layer(AdminLayer layer);

  const std::vector<Route>& routes() const { return routes_; }

  // The finished router. The handles are attached to each request before the outermost layer
  // sees it. Without a fallback, a path no route has is answered 404 "not_found".
  AdminService into_service() &&;

 private:
  std::vector<Route> routes_;
  std::optional<AdminService> fallback_;
  RequestExtensions extensions_;
  std::vector<AdminLayer> layers_;
};

// The Allow header of a route: its methods in the order added, HEAD right after GET when the
// route has GET and no HEAD of its own.
std::string allow_header(const Router::Route& route);

}  // namespace korvane::admin_http
