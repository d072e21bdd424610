#include "commands/linked/network_updates/link_settings_read.hpp"

#include <utility>

#include "rt/runtime/blocking.hpp"

namespace korvane::linked_commands {

rt::Awaitable<std::optional<server_link_persistence::ServerLinkSettings>> read_stored_link_settings(
    const LinkedCommandContext& context) {
  if (!context.server.database) co_return std::nullopt;
  auto load = [database = *context.server.database] {
    return server_link_persistence::load_server_link_settings(database);
  };
  auto settings = co_await rt::run_blocking(std::move(load));
  if (!settings) co_return std::nullopt;
  co_return std::move(*settings);
}

}  // namespace korvane::linked_commands
