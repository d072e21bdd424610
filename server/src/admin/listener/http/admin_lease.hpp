#pragma once
// The lease of a live stream: the test it repeats before each message it sends, whether the
// administrator's admission still holds under the running access policy (re-reading the stored
// credential when that is due). The authentication layer puts it into the request's own
// extensions; a stream without one (a test) always holds.

#include <functional>
#include <memory>

#include "admin/listener/http/admin_exchange.hpp"
#include "rt/awaitable.hpp"

namespace korvane::admin_http {

struct AdminLease {
  // False once the admission no longer holds; then for good.
  std::function<rt::Awaitable<bool>()> holds;
};

inline std::shared_ptr<const AdminLease> admin_lease(const AdminRequest& request) {
  return request.extension<const AdminLease>();
}

}  // namespace korvane::admin_http
