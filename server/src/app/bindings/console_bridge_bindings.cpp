#include "app/bindings/console_bridge_bindings.hpp"

#include <string>
#include <utility>

#include "admin/console/console_bridge/console_kept_messages.hpp"
#include "admin/console/console_bridge/console_routes.hpp"
#include "admin/console/console_bridge/console_session.hpp"
#include "admin/settings/settings_families/console_family.hpp"
#include "admin/settings/settings_families/family_routes.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/registry/registry_maintenance.hpp"
#include "state/session_registry/registry_error.hpp"

namespace korvane::main {

rt::Awaitable<std::expected<void, runtime_bootstrap::OpenNapRuntimeError>> open_console_session_step(
    std::shared_ptr<runtime_bootstrap::RuntimeStartState> start) {
  using Result = std::expected<void, runtime_bootstrap::OpenNapRuntimeError>;
  auto& context = start->service.context;
  if (!context.session_registry) co_return Result{};
  const std::string name =
      context.cells.console_username ? live_settings::read_console_nick(*context.cells.console_username) : std::string();
  const std::uint8_t speed = context.cells.console_speed ? context.cells.console_speed->speed.load() : 0;
  // The console's conversations are kept from the start, whether or not a page follows them;
  // the private messages no page read before the last stop come first, unread.
  auto chat = std::make_shared<console_chat::ConsoleChatHistory>(channel_notifications::new_console_channel_view());
  std::optional<db::MainDatabase> database = start->inputs.database;
  auto restoring = console_bridge::restore_console_messages(database, *chat);
  co_await std::move(restoring);
  auto opening = console_bridge::open_console_session(context.session_registry, name, speed, false, std::move(chat),
                                                      std::move(database));
  auto opened = co_await std::move(opening);
  if (!opened) {
    co_return Result(std::unexpected(runtime_bootstrap::OpenNapRuntimeError{
        runtime_bootstrap::OpenNapRuntimeErrorKind::InvalidConfiguration,
        std::string(session_registry::to_string(opened.error()))}));
  }
  // The console user takes part in channels as any session does: it has its place in the
  // channel registry from the start. Without it the start goes on.
  if (context.channels) {
    auto activated =
        channel_membership::register_session_channel_index(context.channels->registry, (*opened)->snapshot().handle);
    if (!activated) {
      runtime_bootstrap::write_start_line(
          *start, "KORVANE_CONSOLE_CHANNEL_DEGRADED activate error=" +
                      std::string(channel_membership::channel_membership_error_text(activated.error())));
    }
  }
  context.console_session = std::make_shared<console_bridge::ConsoleSessionSlot>(std::move(*opened));
  co_return Result{};
}

std::optional<admin_http::Router> console_bridge_routes(const runtime_bootstrap::OpenNapService& service) {
  if (!service.execution || !service.context.console_session) return std::nullopt;
  auto state = std::make_shared<console_bridge::ConsoleRouteState>();
  state->execution = service.execution;
  state->session = service.context.console_session;
  admin_http::Router router = console_bridge::console_bridge_router(std::move(state));
  // The console family's PUT carries a new name or speed over to this console session.
  auto handles = std::make_shared<const admin_settings_families::ConsoleFamilyHandles>(
      admin_settings_families::ConsoleFamilyHandles{service.context.session_registry, service.context.console_session, {},
                                                    service.context.remote_users});
  router.route(admin_settings_families::kRouteConsole, "PUT",
               admin_settings_families::console_settings_put_service(std::move(handles)));
  return router;
}

}  // namespace korvane::main
