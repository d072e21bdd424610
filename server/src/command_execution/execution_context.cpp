#include <memory>
#include <utility>

#include "command_execution/execution_frame.hpp"
#include "login/recent_address_window.hpp"

namespace korvane::command_execution {

std::shared_ptr<const ExecutionContext> make_execution_context(runtime_bootstrap::SessionRuntimeContext runtime) {
  auto context = std::make_shared<ExecutionContext>();
  const std::size_t max_payload = static_cast<std::size_t>(runtime.frame_limit);
  const auto& cells = runtime.cells;

  auto& notices = context->handlers.notices;
  notices.registry = runtime.session_registry;
  notices.console_nick = cells.console_username;
  notices.server_name = runtime.server_name ? *runtime.server_name : std::string();
  notices.max_payload = max_payload;
  notices.locale = runtime.protocol_locale;

  auto& lookup = context->handlers.lookup;
  lookup.registry = runtime.session_registry;
  lookup.directory = runtime.remote_users;
  lookup.console_nick = cells.console_username;
  lookup.console_speed = cells.console_speed;
  lookup.max_payload = max_payload;

  // No link layer runs yet: the slot stays empty and changes stay on this server.
  context->handlers.links.slot = std::make_shared<privileged_link_broadcast::LinkBroadcasterSlot>();
  context->handlers.reconnect_window = std::make_shared<login::RecentAddressWindow>();
  context->handlers.login_rate_limits = cells.login_rate;
  context->handlers.level_names = cells.level_names;

  context->password_change.minimum_length = cells.password_minimum_length;

  context->reserved_names.console_nick = cells.console_username;
  context->reserved_names.level_names = cells.level_names;
  if (runtime.login_message.blacklist_enabled) context->reserved_names.blacklist = runtime.login_message.blacklist;

  context->runtime = std::move(runtime);
  return context;
}

}  // namespace korvane::command_execution
