#pragma once
// Unregistering a user (message 8124, the console and the admin API): a Moderator or higher
// retires the registered account of a user below itself; an online user stays connected,
// demoted to an unregistered User (a Leech without an account is raised to User). Every check
// comes before any effect: the online target and the stored account are ranked, the target and
// the actor are read again, and only then is the account retired, the live user demoted, the
// linked servers told with 8124 and the operators who watch LEVEL given one notice.

#include "commands/moderation/operator_targets.hpp"

namespace korvane::moderation {

// Refusals, each a 404 that ignores the reply route and is not sent to an actor hiding ERROR:
// UNREGISTER_PERMISSION_DENIED (actor below Moderator, online target not below the actor),
// PERMISSION_DENIED_BODY (stored account not below the actor; an operator's own name, which
// counts as not online), UNREGISTER_PROTECTED_LINK (an Admin or above the linked servers are
// attached with), SHARE_INVALID_ARGUMENTS (no target or one that does not decode). A name
// neither online nor registered is Refused without a reply (for a linked server's operator: with
// NO_SUCH_USER as a 404 in the link's encoding, which its caller routes to it). A failed lookup,
// retirement or demotion, a stale actor or a target that changed: Failed, no reply.
rt::Awaitable<OperatorCommandResult> execute_unregister_command(ModerationContext context,
                                                                TargetUserCommand command);

}  // namespace korvane::moderation
