#pragma once
// The ghost command: a user whose old session was left behind (its connection broke and the user
// came back under another nickname from the same machine) lists the users connected from its own
// IPv4 address, here and on the linked servers, and ends one of them by giving that user's
// password. The kill itself, with everything it tells, is the ghost kill of the login handlers.
// Runs in its caller's task; only the account password check waits (a store job that gives up
// the caller's handler slot), and the actor and target are checked again after it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "commands/handler_slot/handler_slot.hpp"
#include "commands/login/handlers/ghost_kill.hpp"
#include "messages/notice.hpp"
#include "commands/operator_standing/standing_context.hpp"
#include "links/privileged_broadcast/link_handover.hpp"
#include "secret.hpp"

namespace korvane::operator_standing {

struct GhostCommandContext {
  StandingContext standing;                       // registry, directory, accounts, notices
  privileged_link_broadcast::LinkHandoverContext links;  // the kill's wallop to the linked servers
  login_handlers::GhostKillLinks kill_links;       // the kill's offline announcement
};

struct GhostArguments {
  std::string user;                // as the client sent it
  protocol::SecretBytes password;  // as the client sent it; may be empty
};

struct GhostRequest {
  std::optional<session_registry::SessionHandle> actor_session;  // none for the console user
  std::string actor_name;
  std::uint64_t actor_level = 0;
  std::optional<GhostArguments> arguments;  // none: the listing
  std::optional<protocol::NoticeTarget> reply_route;
  bool utf8 = true;  // the command's text encoding
  handler_slot::HandlerSlotScope* slot = nullptr;
};

// The replies for the actor, in order; empty when nothing is answered (a kill that went ahead,
// an encoding that no longer matches the actor's, a failed re-check or an unreadable account).
// The context is taken by value: the operation outlives its caller's expression.
rt::Awaitable<std::vector<protocol::Bytes>> run_ghost_command(GhostCommandContext context, GhostRequest request);

}  // namespace korvane::operator_standing
