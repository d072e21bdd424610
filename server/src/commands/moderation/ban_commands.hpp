#pragma once
// The ban commands: ban (612, 8116), unban (614) and change ban (8117) as one operation over the
// ban store that the client messages, the console and the admin API share, and the client side
// in front of it (the level check, the ban list of 615). A ban is stored, announced to the
// operators who watch MBAN and handed to the linked servers; it disconnects nobody who is online.
// Every store call runs on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/moderation/moderation_context.hpp"

namespace korvane::moderation {

struct BanCommand {
  std::string actor_name;
  std::uint16_t message_type = 0;  // 612, 614, 8116 or 8117; any other does nothing
  std::string arguments;           // the decoded payload
  std::uint64_t default_timeout = 0;  // seconds, for a ban that names none
  bool utf8 = false;                  // how the replies are encoded
  // How the change is handed to the linked servers: 0 floods it; 1 for a command a linked
  // server relayed, which sends nothing (the broadcast that carried it travels on instead).
  std::uint8_t link_relay_mode = 0;
  // The order a linked server's ban or unban came with: it applies only over a target's change
  // of a lower order. None: a change made here, or heard without an order (the latest).
  std::optional<protocol::ChangeOrder> order;
};

// Refusals (always as 404, whatever the ERROR mode): WRONG_NUMBER_OF_ARGUMENTS, INVALID_COMMAND
// for an IPv6 wildcard target and for a target whose two patterns are both "*", and
// BAN_ALREADY_EXISTS (AlreadyPresent). A timeout below 0 or from 1 to 59 seconds is Refused
// without a reply; a store failure is Failed with its degraded line.
rt::Awaitable<OperatorCommandResult> execute_ban_command(ModerationContext context, BanCommand command);

// A ban placed without a command line (the console and the admin API): the target "user!address",
// the timeout in seconds (0: permanent; below 0 or 1 to 59: Refused without a reply) and the
// reason as typed. The same checks, store, notices and link hand-over as the ban message.
struct BanRequest {
  std::string actor_name;
  std::string target;
  std::int64_t timeout = 0;
  std::string reason;
  bool utf8 = false;
  std::uint8_t link_relay_mode = 0;  // as in BanCommand
  std::optional<protocol::ChangeOrder> order;  // as in BanCommand
};
rt::Awaitable<OperatorCommandResult> place_ban(ModerationContext context, BanRequest request);

// An unban without a command line: the ban of the target is removed (Applied even when none was
// stored: the linked servers hear of it anyway) and the reason goes into the notice.
//
// Of two changes of one target (a ban and an unban) made on two linked servers at once, every
// server keeps the later (user_state_orders.hpp): a linked change older than the target's last
// one is Refused without a reply, and the operators of the server whose change a later one undid
// are told so.
struct UnbanRequest {
  std::string actor_name;
  std::string target;
  std::string reason;
};
rt::Awaitable<OperatorCommandResult> lift_ban(ModerationContext context, UnbanRequest request);

// One client ban message as the session hands it over.
struct BanMessage {
  ModerationActor actor;  // with its session
  std::uint16_t message_type = 0;  // 612, 614, 615, 8116 or 8117
  std::string payload;             // as received
};

// Below Moderator: PERMISSION_DENIED_BODY unless ERROR is hidden (an 8117 with fewer than two
// arguments first gets WRONG_NUMBER_OF_ARGUMENTS). 615 lists the active bans (616 each, then an
// empty 615; notices and ITEMS_LISTED along a reply route), after banning its payload when that
// has three bytes or more; the others run execute_ban_command with the default timeout.
rt::Awaitable<OperatorCommandResult> dispatch_ban_message(ModerationContext context, BanMessage message);

// The default timeout the context gives, 31 days without one; read on the blocking pool.
rt::Awaitable<std::uint64_t> read_default_ban_timeout(const ModerationContext& context);

}  // namespace korvane::moderation
