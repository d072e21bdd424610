#pragma once
// Changing a user's level (0 Leech to 5 Console): the one operation behind the operator command,
// a level change from a linked server, the administrator's action and the demotion of a transfer
// flooder. It checks who may change whom (an actor changes only users below itself, to a level
// below itself; users the linked servers protect are left to their consoles), finds the target
// among the local sessions, the users known through server links and the registered accounts,
// stores the new level, projects it onto the live sessions and the channels, and tells the
// server links and the operators who watch LEVEL. Every stored or live value changes only from
// the value read (compare and set). Level changes run one at a time, each weighed against the
// order of the account's last one, so that two made at once on two linked servers end the same
// on every server; the operators of the server whose change lost are told. Runs in its caller's
// task; no lock is held across an await but the level changes' turn.

#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "messages/links/ordered_change.hpp"
#include "commands/handler_slot/handler_slot.hpp"
#include "messages/notice.hpp"
#include "commands/operator_standing/standing_context.hpp"

namespace korvane::operator_standing {

// The operators here who watch LEVEL, and the operation log, hear that the level change of
// `target` made here did not stand: the later change of `winner` set `level` (a live change made
// at the same time, or one a link's initial exchange brought after a split).
void tell_level_change_lost(const operator_notices::NoticeDeliveryContext& notices,
                            const std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>>& level_names,
                            std::string_view winner, std::string_view target, std::uint8_t level);

struct SetUserLevelArguments {
  std::string target;   // the first argument's bytes
  std::string level;    // the second argument's bytes
  std::string payload;  // the whole raw payload, passed on to the server links as it is
};

struct SetUserLevelRequest {
  std::optional<session_registry::SessionHandle> actor_session;  // a local operator's session
  std::optional<ActorOrigin> origin;                              // a remote actor's server
  std::uint64_t actor_level = 0;
  std::string actor_name;
  std::optional<SetUserLevelArguments> arguments;  // none when the command did not carry two
  std::optional<protocol::NoticeTarget> reply_route;
  bool utf8 = true;
  bool actor_is_server = false;  // the server demotes on its own account (the notice names it)
  // A linked change's place in the network's order; none for a change made here or heard without
  // one (it then counts as the latest). An ordered change older than the account's last one
  // changes nothing.
  std::optional<protocol::ChangeOrder> order;
  // The caller's handler slot, given up while the account write waits; none: the caller has none.
  handler_slot::HandlerSlotScope* slot_scope = nullptr;
};

struct SetUserLevelOutcome {
  std::vector<protocol::Bytes> replies;  // at most one, for the actor
  OperatorCommandStatus status = OperatorCommandStatus::Abandoned;
};

// The context is taken by value: the operation outlives its caller's expression.
rt::Awaitable<SetUserLevelOutcome> set_user_level(StandingContext context, SetUserLevelRequest request);

}  // namespace korvane::operator_standing
