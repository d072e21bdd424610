#pragma once
// What user lookup and delivery use of the runtime context: the session registry, the remote-user
// directory, the console user's cells and the delivery limits. Every member is shared, so a copy
// shares all state with the context it was copied from.

#include <cstddef>
#include <memory>
#include <variant>

#include "settings/control/live_cells.hpp"
#include "commands/transfers/return_routes.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::user_lookup {

struct LookupContext {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory;
  // None when no console user is configured.
  std::shared_ptr<open_nap_settings::ConsoleUsernameCell> console_nick;
  std::shared_ptr<open_nap_settings::ConsoleSpeedCell> console_speed;
  std::size_t max_payload = 0;
  std::shared_ptr<session_registry::LinkRouteHook> link_route_hook;
  // Which session of a requester gets a transfer or browse answer; none: every session does.
  std::shared_ptr<p2p_transfer::ReturnRouteTable> return_routes;

  session_registry::DeliveryContext delivery() const { return {registry, max_payload, link_route_hook}; }
};

// A user logged in on a linked server; frames for it travel through the link that owns it.
struct RemoteTerminal {
  remote_user_directory::RemoteUser user;
};

// One endpoint of a user: one local session (entry copy, name key, handle) or a remote user.
using UserTerminal = std::variant<session_registry::LocalTarget, RemoteTerminal>;

}  // namespace korvane::user_lookup
