#include "admin/listener/router/admin_router.hpp"

namespace korvane::admin_router {

admin_http::Router build_admin_router(BaseRouterState state, AdminRouteSources sources) {
  admin_http::Router router = admin_base_router::build_base_router(std::move(state));
  for (auto* source : {&sources.events_socket, &sources.ui_locale, &sources.statistics, &sources.realtime,
                       &sources.management, &sources.console_bridge, &sources.linked_servers, &sources.guild_peers, &sources.points,
                       &sources.smtp, &sources.password_recovery, &sources.user_password,
                       &sources.generated_password, &sources.facenap_compat, &sources.access_control,
                       &sources.log_output, &sources.facenap_import}) {
    if (*source) router.merge(std::move(**source));
  }
  return router;
}

BaseRouterState with_observability(BaseRouterState state,
                                   std::shared_ptr<observability::ObservabilityHandles> handles) {
  if (handles) handles->set_retention_days(state.retention_days);
  state.observability = std::move(handles);
  return state;
}

}  // namespace korvane::admin_router
