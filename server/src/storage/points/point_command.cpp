#include "storage/points/point_command.hpp"

#include "arguments.hpp"
#include "state/session_registry/session_entry.hpp"

namespace korvane::points {
namespace {

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

PointCommandArguments parse_point_command_arguments(std::string_view text) {
  const auto spans = protocol::split_arguments(text);
  PointCommandArguments arguments;
  std::vector<std::string_view> words;
  for (const auto& span : spans) words.push_back(text.substr(span.start, span.size()));
  if (!words.empty()) arguments.target = std::string(words[0]);
  if (words.size() > 1) arguments.amount = std::string(words[1]);
  if (words.size() > 2) {
    std::string joined;
    for (std::size_t i = 2; i < words.size(); ++i) {
      if (i > 2) joined += ' ';
      joined += words[i];
    }
    std::string_view reason = trim_spaces(joined);
    if (reason.size() >= 2 && reason.front() == '"' && reason.back() == '"') {
      reason = reason.substr(1, reason.size() - 2);
    }
    if (!reason.empty()) arguments.reason = std::string(reason);
  }
  return arguments;
}

PointTransferOutcome transfer_points_between_users(const PointRuleContext& context,
                                                   const open_nap_settings::PointSettings& settings,
                                                   std::string_view sender_name, std::uint8_t sender_level,
                                                   std::string_view target_name,
                                                   std::optional<std::string_view> amount_text) {
  if (!amount_text || !context.store) return {};
  std::string_view literal = *amount_text;
  while (literal.starts_with(' ')) literal.remove_prefix(1);
  const auto pattern = protocol::parse_integer_literal(literal);
  if (!pattern) return {};
  const auto amount = static_cast<std::int32_t>(*pattern);
  if (amount < 0) return {PointTransferReply::InvalidAmount, amount, {}};
  if (settings.user_transfer_mod_plus_only && sender_level < session_registry::kLevelModerator) {
    return {PointTransferReply::ModeratorOnly, amount, {}};
  }
  auto sender = find_registered_account_by_name(context.store->database, sender_name);
  auto receiver = find_registered_account_by_name(context.store->database, target_name);
  if (!sender || !receiver) {
    log_point_degraded(context, "transfer-account-lookup");
    return {};
  }
  if (!sender->has_value() || !receiver->has_value()) return {};
  auto moved = transfer_points(*context.store, **sender, **receiver, amount);
  if (!moved) {
    if (moved.error().kind() == PointErrorKind::InsufficientBalance) {
      return {PointTransferReply::Insufficient, amount, {}};
    }
    log_point_degraded(context, "transfer-apply");
    return {};
  }
  return {PointTransferReply::Done, amount, *moved};
}

}  // namespace korvane::points
