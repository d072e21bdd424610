#pragma once
// Killing a user (every session of the user ends with "You were killed.") and nuking one (the
// registered account is retired and every session ends with "You were nuked."): one operation
// each behind messages 610 and 611, the console and the admin API. Every check comes before any
// effect: the target is resolved and ranked (online and, for a nuke, its stored account too),
// the actor is checked again, and only then are the linked servers told, the sessions ended and
// the account retired. A refused or dropped action leaves everything as it was. The operators
// who watch KILL get one notice of each action that went ahead.

#include "commands/moderation/operator_targets.hpp"

namespace korvane::moderation {

// Refusals: PERMISSION_DENIED_BODY (actor below Moderator, target not below the actor, an Elite
// the linked servers are attached with), USER_KILL_INVALID_ARGUMENTS, the offline text. A
// target that changed or left meanwhile, a stale actor or an unreadable registry: Failed, no reply.
rt::Awaitable<OperatorCommandResult> execute_kill_command(ModerationContext context, TargetUserCommand command);

// Refusals: USER_NUKE_PERMISSION_DENIED (actor below Moderator, online target not below the
// actor), PERMISSION_DENIED_BODY (stored account not below the actor, an operator's own name),
// UNREGISTER_PROTECTED_LINK (an Admin or above the linked servers are attached with),
// USER_KILL_INVALID_ARGUMENTS; a name neither online nor registered is Refused without a reply.
// A failed account lookup or retirement, a stale actor or a changed target: Failed.
rt::Awaitable<OperatorCommandResult> execute_nuke_command(ModerationContext context, TargetUserCommand command);

}  // namespace korvane::moderation
