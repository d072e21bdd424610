#pragma once
// Muzzling and unmuzzling a user: the muzzle lives on every live session of the user, on the
// entry of a user known through a server link and in bit 0 of a registered account's state bits;
// the operation keeps the three in step, changing each only from the value it read, so a
// concurrent change makes it give up or log instead of overwriting. Tells the operators who watch
// MUZZLE, the server links and every terminal of a local target. Runs in its caller's task; the
// account steps are store jobs of the login auth service. Of a muzzle and an unmuzzle of one user
// made on two linked servers at once every server keeps the later (user_state_orders.hpp): a
// linked change older than the user's last one changes nothing, and the operators of the server
// whose change a later one undid are told so.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "messages/notice.hpp"
#include "commands/operator_standing/standing_context.hpp"
#include "messages/links/ordered_change.hpp"

namespace korvane::operator_standing {

// 622, 623 and 8108 (which inverts the muzzle of an online user).
enum class MuzzleKind : std::uint8_t { Muzzle = 0, Unmuzzle = 1, Invert = 2 };
enum class MuzzleState : std::uint8_t { NotMuzzled = 0, Muzzled = 1, Unknown = 2 };

struct MuzzleArguments {
  std::string target;   // the first argument's bytes
  std::string payload;  // the whole raw payload
  MuzzleKind kind = MuzzleKind::Muzzle;
};

struct MuzzleRequest {
  std::optional<session_registry::SessionHandle> actor_session;  // none for the administrator
  std::optional<ActorOrigin> origin;                              // a remote actor's server
  std::uint64_t actor_level = 0;
  std::string actor_name;
  std::optional<MuzzleArguments> arguments;  // none when the command named no target
  std::optional<protocol::NoticeTarget> reply_route;
  bool utf8 = true;
  // The order a linked server's change came with; none: made here, or heard without one.
  std::optional<protocol::ChangeOrder> order;
};

struct MuzzleOutcome {
  std::vector<protocol::Bytes> replies;  // at most one, for the actor
  OperatorCommandStatus status = OperatorCommandStatus::Abandoned;
  MuzzleState state = MuzzleState::Unknown;  // the new state when applied
};

// The context is taken by value: the operation outlives its caller's expression.
rt::Awaitable<MuzzleOutcome> muzzle_user(StandingContext context, MuzzleRequest request);

// The reason: the payload from its second argument on, the quotes of a single quoted argument
// dropped, decoded like the target; empty when there is none or it does not decode.
std::string muzzle_reason(std::string_view payload, bool utf8);

}  // namespace korvane::operator_standing
