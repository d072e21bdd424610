#pragma once
// Serving one administration connection over HTTP/1.1: requests in turn on the same
// connection (keep-alive), each carrying the connection's peer, answered by the router. When
// the instance asks its connections to finish, a request in progress is completed and
// answered with "Connection: close"; an idle connection closes at once. A connection that is
// slow to send a header or a body, or idle too long between requests, is closed without a reply.
// Socket-facing code.

#include <chrono>
#include <cstddef>
#include <string_view>
#include <memory>

#include "admin/listener/http/admin_exchange.hpp"
#include "admin/listener/lifecycle/admin_listener.hpp"
#include "admin/listener/lifecycle/connection_limits.hpp"
#include "admin/listener/lifecycle/connection_times.hpp"
#include "base/os_signal/shutdown_request.hpp"

namespace korvane::admin_lifecycle {

// The largest request body read into a request; a larger one is refused with 413. The streamed
// route (admin_http::kStreamedBodyPath) has no limit: its handler reads the body itself.
inline constexpr std::size_t kRequestBodyLimit = 2'097'152;
// The sign-in routes take small bodies only: a declared length above this is refused with 413
// before a byte of the body is read.
inline constexpr std::size_t kAuthRouteBodyLimit = 4096;
inline constexpr std::string_view kAuthRoutePrefix = "/api/v1/auth/";

// Serves until the peer closes, a request asks to close, an error, or `finish`. `alive` is
// held until the end so that the instance can wait for its connections. `mark`, when given, is
// told whether the connection waits for a request and how to close it.
rt::Awaitable<void> serve_admin_connection(AdminConnection connection,
                                           std::shared_ptr<const admin_http::AdminService> service,
                                           os_signal::ShutdownWaiter finish, rt::mpsc::UnboundedSender<int> alive,
                                           AdminConnectionTimes times = {},
                                           std::shared_ptr<ConnectionMark> mark = nullptr);

}  // namespace korvane::admin_lifecycle
