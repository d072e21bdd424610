#include "app/runtime/service_record.hpp"

namespace korvane::runtime_bootstrap {

std::vector<std::pair<std::string_view, bool>> service_slot_manifest(const OpenNapService& service) {
  const SessionRuntimeContext& context = service.context;
  return {
      {"context.settings", context.settings != nullptr},
      {"context.admission", context.admission.has_value()},
      {"context.session_registry", context.session_registry != nullptr},
      {"context.login_auth", context.login_auth != nullptr},
      {"context.delivery", context.delivery != nullptr},
      {"context.console_session", context.console_session != nullptr},
      {"context.operation_store", context.operation_store != nullptr},
      {"operation_store", service.operation_store != nullptr},
      {"second_context", service.second_context.has_value()},
      {"channel_log", service.channel_log.sender.has_value()},
      {"channel_list", service.channel_list != nullptr},
      {"link_state", service.link_state != nullptr},
      {"links_shutdown", service.links_shutdown.has_value()},
      {"auxiliary_slot", service.auxiliary_slot != nullptr},
      {"auxiliary_stop", service.auxiliary_stop.has_value()},
      {"share_runtime", service.share_runtime != nullptr},
      {"session_registry", service.session_registry != nullptr},
      {"link_notice", service.link_notice != nullptr},
      {"linked_servers", service.linked_servers != nullptr},
      {"listener_registry", service.listener_registry != nullptr},
      {"client_listeners", service.client_listeners != nullptr},
      {"client_tls", service.client_tls != nullptr},
      {"connections_shutdown", service.connections_shutdown.has_value()},
      {"guild", service.guild != nullptr},
      {"share_temp_root", service.share_temp_root != nullptr},
      {"runtime_settings", service.runtime_settings != nullptr},
      {"live_settings", service.live_settings.has_value()},
      {"link_pushers", service.link_pushers.has_value()},
      {"handles", service.handles.has_value()},
      {"handles.operator_notices", service.handles && service.handles->operator_notices.has_value()},
      {"handles.link_query", service.handles && service.handles->link_query != nullptr},
      {"context.remote_users", context.remote_users != nullptr},
      {"context.canned", context.canned != nullptr},
      {"context.database", context.database.has_value()},
      {"context.registered_login", context.registered_login != nullptr},
      {"context.settings_sender", context.settings_sender != nullptr},
      {"context.listener_context", context.listener_context != nullptr},
      {"context.linked_share_query", context.linked_share_query != nullptr},
      {"available_update", service.available_update != nullptr},
      {"settings_control", service.settings_control.has_value()},
      {"execution", service.execution != nullptr},
  };
}

}  // namespace korvane::runtime_bootstrap
