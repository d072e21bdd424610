#pragma once
// The ">point" command's arguments and the user-to-user transfer it asks for, up to the replies:
// the amount read as a protocol integer literal, the rights and amount checks, the registered
// accounts on both sides and the move itself. Finding the target online and delivering the
// receiver's lines are the caller's (they need the session registry). Blocking: blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/points/point_rules.hpp"

namespace korvane::points {

struct PointCommandArguments {
  std::optional<std::string> target;
  std::optional<std::string> amount;
  std::optional<std::string> reason;  // none when empty
  friend bool operator==(const PointCommandArguments&, const PointCommandArguments&) = default;
};

// Argument 1 the target, 2 the amount text, the rest joined by single spaces, trimmed, with one
// enclosing pair of double quotes removed, as the reason.
PointCommandArguments parse_point_command_arguments(std::string_view text);

// The reply a transfer earns; None means no reply at all.
enum class PointTransferReply : std::uint8_t { None, InvalidAmount, ModeratorOnly, Insufficient, Done };

struct PointTransferOutcome {
  PointTransferReply reply = PointTransferReply::None;
  std::int64_t amount = 0;
  PointTransferBalances balances;  // with Done
  friend bool operator==(const PointTransferOutcome&, const PointTransferOutcome&) = default;
};

// Steps of a transfer to a user found online: the amount (leading spaces removed, a protocol
// integer literal within 32 bits; anything else: no reply), a negative amount, the
// moderators-only setting, both registered accounts (one missing: no reply) and the move.
// Failures are logged ("transfer-account-lookup", "transfer-apply") and give no reply.
PointTransferOutcome transfer_points_between_users(const PointRuleContext& context,
                                                   const open_nap_settings::PointSettings& settings,
                                                   std::string_view sender_name, std::uint8_t sender_level,
                                                   std::string_view target_name,
                                                   std::optional<std::string_view> amount_text);

}  // namespace korvane::points
