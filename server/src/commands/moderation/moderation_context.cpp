// The shared pieces of the moderation operations: outcome names, the actor re-check, refusal
// replies, texts, level names, the clock and the decimal parser.

#include "commands/moderation/moderation_context.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "commands/operator_notices/operator_text.hpp"
#include "commands/operator_notices/reply_helpers.hpp"
#include "wire_text.hpp"

namespace korvane::moderation {

std::string_view moderation_outcome_name(ModerationOutcome outcome) {
  switch (outcome) {
    case ModerationOutcome::Applied:
      return "applied";
    case ModerationOutcome::AlreadyPresent:
      return "already-present";
    case ModerationOutcome::Refused:
      return "refused";
    case ModerationOutcome::Failed:
      break;
  }
  return "failed";
}

bool is_actor_still_current(const ModerationContext& context, const ModerationActor& actor) {
  if (!context.standing.notices.registry) return false;
  return operator_standing::confirm_actor_authority(context.standing, actor.session, actor.name, actor.level,
                                                    actor.origin);
}

std::vector<protocol::Bytes> actor_replies(const ModerationContext& context, const ModerationActor& actor,
                                           std::string_view text) {
  if (!context.standing.notices.registry) return {};
  return operator_standing::refusal_replies(context.standing, actor.session, actor.reply_route, actor.utf8, text);
}

OperatorCommandResult refused(const ModerationContext& context, const ModerationActor& actor, std::string_view text) {
  return result_of(ModerationOutcome::Refused, actor_replies(context, actor, text));
}

OperatorCommandResult refused(const ModerationContext& context, const ModerationActor& actor, protocol_text::Key key) {
  return refused(context, actor, render(context, key));
}

std::vector<protocol::Bytes> plain_error_reply(const ModerationContext& context, std::string_view text, bool utf8) {
  auto encoded = protocol::encode_wire_text(text, utf8);
  if (!encoded) return {};
  auto frame = operator_notices::encode_optional_error_reply(encoded->view(), context.notices().max_payload);
  if (!frame) return {};
  std::vector<protocol::Bytes> frames;
  frames.push_back(std::move(*frame));
  return frames;
}

OperatorCommandResult result_of(ModerationOutcome outcome, std::vector<protocol::Bytes> replies) {
  return OperatorCommandResult{.outcome = outcome, .replies = std::move(replies)};
}

std::string render(const ModerationContext& context, protocol_text::Key key,
                   std::initializer_list<protocol_text::NamedArgument> arguments) {
  return protocol_text::render_protocol_text(key, context.notices().locale, arguments);
}

std::string render_offline_text(const ModerationContext& context, std::string_view name) {
  using protocol_text::Key;
  std::string text = render(context, Key::PRIVATE_MESSAGE_OFFLINE_PREFIX);
  text.append(name);
  text.append(render(context, Key::PRIVATE_MESSAGE_OFFLINE_SUFFIX));
  return text;
}

std::string level_name(const ModerationContext& context, std::uint64_t level) {
  const auto capped = static_cast<std::uint8_t>(std::min(level, kLevelConsole));
  if (context.standing.level_names) {
    return user_lookup::level_display_name(*context.standing.level_names, capped);
  }
  return std::string(open_nap_settings::kBuiltInLevelNames[capped]);
}

void write_line(const ModerationContext& context, std::string_view line) {
  operator_notices::write_diagnostic(context.notices().diagnostics, line);
}

std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::expected<std::int64_t, DecimalError> parse_signed_decimal(std::string_view text) {
  if (text.empty()) return std::unexpected(DecimalError::Empty);
  const bool negative = text.front() == '-';
  std::string_view digits = text;
  if (text.front() == '+' || negative) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected(DecimalError::InvalidDigit);
  }
  // The digits alone are read as unsigned so that the most negative value still parses.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (error != std::errc{} || end != digits.data() + digits.size() || magnitude > limit + (negative ? 1 : 0)) {
    return std::unexpected(negative ? DecimalError::NegativeOverflow : DecimalError::PositiveOverflow);
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  if (magnitude == limit + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

}  // namespace korvane::moderation
