#pragma once
// Staff change another user's link speed (625, Moderator and above) or data port (613, Admin and
// above): the target must be below the actor; a local target's sessions all take the new value
// (in lifecycle order, so it stays in step with logins and logouts) and a new port is told to
// each of them as 613. A target on a linked server changes nothing here: the caller forwards the
// change to the links, which reach the owning server.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/moderation/moderation_context.hpp"

namespace korvane::moderation {

enum class UserSettingKind : std::uint8_t { DataPort = 0, Speed = 1 };

struct UserSettingArguments {
  std::string nickname;  // bytes in the actor's encoding
  std::string value;     // the speed or port as typed
  std::string comment;   // 613 only; empty when absent
  UserSettingKind kind = UserSettingKind::Speed;
};

// The value packed into one word, the form the link layer carries: a port as (port << 16) with
// low byte 0, a speed as (speed << 8) with low byte 1, anything invalid as 2. The text is a
// 16-bit number with an optional sign, hexadecimal after "$", "0x", "0X", "x" or "X", else
// decimal; a negative value other than zero is invalid, a speed above 10 too.
std::uint32_t classify_mutation_value(const UserSettingArguments& arguments);
inline constexpr std::uint32_t kInvalidMutationValue = 2;

struct AlterUserSettingResult {
  OperatorCommandResult result;
  // Set when the change is to go to the linked servers (the target here or there): the
  // nickname as decoded and the packed value.
  std::optional<std::string> forward_nickname;
  std::uint32_t value_word = kInvalidMutationValue;
};

// Refusals: PERMISSION_DENIED_BODY / ALTER_PORT_LEVEL_DENIED (below the level the kind needs, a
// speed target not outranked), SHARE_INVALID_ARGUMENTS (an empty name or value),
// ALTER_SPEED_INVALID_SPEED, UNDECODABLE_ARGUMENTS, the offline text, ALTER_PORT_TARGET_DENIED,
// ALTER_PORT_INVALID_PORT. A speed the target already has answers ALTER_SPEED_ALREADY
// (AlreadyPresent) after aligning its other sessions. Success answers nothing; the operators who
// watch CHANGE get the notice.
rt::Awaitable<AlterUserSettingResult> alter_user_speed_or_port(ModerationContext context, ModerationActor actor,
                                                               UserSettingArguments arguments);

}  // namespace korvane::moderation
