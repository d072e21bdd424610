#pragma once
// Registering an account for a user: the one operation behind message 10200, NickServ's
// registration of the user's own name, the console and the admin API. With a password the
// account is made from the arguments (a level below the actor's, User when none is given);
// without one the named user must be online and the account is made from its live state. The
// operators are told, the live sessions become registered and the linked servers hear of it.
// Below Moderator only the service's registration of the actor's own name is allowed, and it
// stores at most level User; an operator registering an online user must outrank it (the
// console excepted).

#include <optional>
#include <string>

#include "commands/handler_slot/handler_slot.hpp"
#include "commands/moderation/moderation_context.hpp"
#include "secret.hpp"

namespace korvane::moderation {

// The arguments of one registration: "<user> [<password> [<email> [<level>]]]".
struct RegisterUserMessage {
  std::string user;  // bytes in the actor's encoding
  std::optional<protocol::SecretBytes> password;
  std::optional<std::string> email;  // accepted, not stored; it travels in `raw`
  std::optional<std::string> level;
  // The whole argument text as the linked servers receive it (it may hold the password); none:
  // it could not be written, and the registration stays on this server with a degraded line.
  std::optional<protocol::SecretBytes> raw;
};

struct RegisterUserCommand {
  ModerationActor actor;
  std::optional<RegisterUserMessage> message;  // none: the command carried no argument
  // NickServ's registration of the actor's own name (only that name, only without a password).
  bool self_registration = false;
  // Set for a registration a linked server already applied: no account-change entry; the flag
  // goes to the links unchanged.
  bool pass_through = false;
  handler_slot::HandlerSlotScope* slot_scope = nullptr;  // given up while the password is hashed
};

// Refusals: WRONG_NUMBER_OF_ARGUMENTS (no message, undecodable name, password too short, equal
// to the name or denied), PERMISSION_DENIED_BODY, INVALID_LEVEL, REGISTER_INVALID_USERNAME,
// REGISTER_EXISTS, the offline text and REGISTER_ALREADY_ONLINE. An existing account is
// AlreadyPresent; a failed lookup, store or actor re-check is Failed without a reply.
rt::Awaitable<OperatorCommandResult> execute_register_user(ModerationContext context, RegisterUserCommand command);

// The registration the console and the admin API ask for: the name, the password (UTF-8), the
// e-mail "nomail" and the level in decimal, each written as a link argument (quoted when it holds
// a blank). A field holding a double quote cannot be written so: `raw` is then none.
RegisterUserMessage admin_registration_message(std::string user, std::string password, std::uint64_t level);

}  // namespace korvane::moderation
