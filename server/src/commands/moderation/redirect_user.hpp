#pragma once
// Redirect (821) and cycle (822) of another user: an Elite or the console tells every session of
// a lower user to move to another server, or to reconnect to one. The server does not act on the
// connection; each session gets a message of the same number carrying the destination arguments
// as received, and the client software carries it out. One operation serves both messages.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/moderation/moderation_context.hpp"

namespace korvane::moderation {

struct RedirectCommand {
  ModerationActor actor;
  std::uint16_t message_type = 0;     // 821 or 822
  std::optional<std::string> target;  // the user argument's bytes; none: the command had none
  std::string destination;            // the payload after the user argument, unchanged
};

// Refusals (through the reply route, else a 404 unless the actor hides ERROR): PERMISSION_DENIED_BODY
// (actor below Elite, target not below the actor), WRONG_NUMBER_OF_ARGUMENTS, the offline text. A
// target that does not decode or an unreadable registry: Failed without a reply. Applied once
// every session of the user was handed the message (one that cannot take it is skipped).
rt::Awaitable<OperatorCommandResult> forward_client_redirect(ModerationContext context, RedirectCommand command);

}  // namespace korvane::moderation
