#pragma once
// Ending a session judged to be a ghost, and telling everybody concerned: the killed client
// ("killed by <actor>: ghosting" as its last frame), the operators who watch ghost kills, the
// linked servers, and, when the user goes offline by it, the linked servers' user lists and the
// local hot-list watchers. Used by the login reclaim (the acting user is the nickname itself)
// and by the ghost command. Every notice is best effort; the kill itself always happens.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "commands/login/handlers/handler_context.hpp"
#include "commands/operator_notices/operator_notice.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "rt/awaitable.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::login_handlers {

// The link side's announcement that a user left the network; true once relayed.
class UserOfflineBroadcaster {
 public:
  virtual ~UserOfflineBroadcaster() = default;
  virtual rt::Awaitable<bool> broadcast_user_offline(std::string nickname) = 0;
};
using UserOfflineBroadcasterSlot = rt::Mutex<std::weak_ptr<UserOfflineBroadcaster>>;

// A local session: the entry copy as the caller saw it.
struct LocalGhost {
  session_registry::SessionSnapshot session;
};
// A user of a linked server as the remote-user directory lists it.
struct RemoteGhost {
  remote_user_directory::RemoteUser user;
};

struct GhostKill {
  std::variant<LocalGhost, RemoteGhost> target;
  operator_notices::OperatorNotice notice;  // prepared by the caller (the reclaim: ghostKill; the command: kill)
  std::string actor;
  bool kill_other_terminals = false;
  // Left on the killed session's entry for its end to read (the reclaim: the new connection).
  std::optional<session_registry::CloseRequest> close_record;
};

// The extra context of a kill: the link side's offline announcement (none: no links).
struct GhostKillLinks {
  std::shared_ptr<UserOfflineBroadcasterSlot> offline;
};

rt::Awaitable<void> execute_ghost_kill(const LoginHandlerContext& context, const GhostKillLinks& links,
                                       GhostKill kill);

}  // namespace korvane::login_handlers
