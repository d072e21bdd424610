#pragma once
// The administration router as the serve sequence assembles it: the base router (with the
// console fallback) and, merged after it in this order, the routers of the admin API that are
// present. The serve sequence then adds its own routes, the shared handles and the layers, and
// hands the finished service to the listener.

#include <memory>
#include <optional>

#include "admin/listener/base_router/base_router.hpp"
#include "admin/listener/base_router/console_bootstrap.hpp"
#include "admin/listener/http/router.hpp"
#include "state/observability/health/observability_handles.hpp"

namespace korvane::admin_router {

using admin_base_router::BaseRouterState;
using admin_base_router::ConsoleBootstrapConfig;
using admin_base_router::default_console_bootstrap_config;

// The routers merged into the base router, each absent until the service behind it is built,
// in the order they are merged.
struct AdminRouteSources {
  std::optional<admin_http::Router> events_socket;
  std::optional<admin_http::Router> ui_locale;
  std::optional<admin_http::Router> statistics;
  std::optional<admin_http::Router> realtime;
  std::optional<admin_http::Router> management;
  std::optional<admin_http::Router> console_bridge;
  std::optional<admin_http::Router> linked_servers;
  std::optional<admin_http::Router> guild_peers;
  std::optional<admin_http::Router> points;
  std::optional<admin_http::Router> smtp;
  std::optional<admin_http::Router> password_recovery;
  std::optional<admin_http::Router> user_password;
  std::optional<admin_http::Router> generated_password;
  std::optional<admin_http::Router> facenap_compat;
  std::optional<admin_http::Router> access_control;
  std::optional<admin_http::Router> log_output;
  std::optional<admin_http::Router> facenap_import;
};

// Cannot fail: a path and method defined twice is a programming error that ends the process.
admin_http::Router build_admin_router(BaseRouterState state, AdminRouteSources sources = {});

// Writes the state's retention days into the handles and stores them in the state in place of
// any handles stored before.
BaseRouterState with_observability(BaseRouterState state,
                                   std::shared_ptr<observability::ObservabilityHandles> handles);

}  // namespace korvane::admin_router
