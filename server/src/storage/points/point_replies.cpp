#include "storage/points/point_replies.hpp"

#include <utility>

#include "arguments.hpp"
#include "frame.hpp"
#include "message_types.hpp"
#include "storage/points/point_command.hpp"
#include "protocol/text/catalog.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "rt/runtime/blocking.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "wire_text.hpp"

namespace korvane::points {
namespace {

using protocol_text::Key;
using user_lookup::RemoteTerminal;

constexpr std::uint16_t kPointPrivateMessageType = 205;

std::string point_text(Key key, protocol_text::ProtocolLocale locale,
                       std::initializer_list<protocol_text::NamedArgument> arguments = {}) {
  return protocol_text::render_protocol_text(key, locale, arguments);
}

// The text as a notice to the target (or a 404 without one), encoded for the sender.
void add_point_reply(std::vector<protocol::Bytes>& frames, const PointReplyRecipient& recipient,
                     const std::optional<protocol::NoticeTarget>& target, std::string_view text) {
  const auto encoded = protocol::encode_client_text_owned(text, recipient.utf8);
  if (!encoded) return;
  auto frame = protocol::build_notice_message({recipient.max_payload, recipient.utf8}, false, target, *encoded);
  if (frame) frames.push_back(std::move(*frame));
}

// The receiver's lines, each a private message from the sender, in order; the first line that
// cannot be encoded or delivered ends them.
rt::Awaitable<void> deliver_transfer_lines(const PointCommandContext& context, const PointCommandSender& sender,
                                           user_lookup::ResolvedUserWithServer receiver,
                                           std::vector<std::string> lines) {
  const bool utf8 = receiver.text_flag == 1;
  const auto sender_name = protocol::encode_client_text_owned(sender.name, utf8);
  for (const auto& line : lines) {
    const auto encoded = protocol::encode_client_text_owned(line, utf8);
    if (!sender_name || !encoded) {
      log_point_degraded(context.rules, "transfer-notice-encoding");
      co_return;
    }
    protocol::FrameBuilder payload(sender_name->size() + 1 + encoded->size());
    payload.append(*sender_name);
    payload.push_back(' ');
    payload.append(*encoded);
    auto message = std::move(payload).finish_message(kPointPrivateMessageType);
    auto target = user_lookup::delivery_target_of(receiver.terminal);
    // The call is made before the await: no temporary record lives inside the co_await.
    const auto delivery = context.lookup.delivery();
    auto delivering = session_registry::deliver_to_user(delivery, std::move(target), std::move(message));
    const auto outcome = co_await std::move(delivering);
    if (outcome != session_registry::DeliveryOutcome::Delivered &&
        outcome != session_registry::DeliveryOutcome::Forwarded) {
      if (context.rules.diagnostics) {
        context.rules.diagnostics(std::string(kPointsDegraded) + " error_id=transfer-notice-delivery outcome=" +
                                  std::string(session_registry::delivery_outcome_name(outcome)));
      }
      co_return;
    }
  }
}

// The transfer to a user found online, its receiver lines and the reply to the sender.
rt::Awaitable<std::vector<protocol::Bytes>> transfer_with_replies(const PointCommandContext& context,
                                                                  const PointCommandSender& sender,
                                                                  const std::optional<protocol::NoticeTarget>& target,
                                                                  const open_nap_settings::PointSettings& settings,
                                                                  const PointCommandArguments& arguments) {
  std::vector<protocol::Bytes> frames;
  const auto locale = sender.reply.locale;
  auto resolved = user_lookup::resolve_user_with_server(context.lookup, *arguments.target);
  if (!resolved) log_point_degraded(context.rules, "transfer-target-lookup");
  if (!resolved || !*resolved) co_return frames;
  auto receiver = std::move(**resolved);
  auto job = [rules = context.rules, settings, sender_name = sender.name, level = sender.level,
              target_name = receiver.name, amount = arguments.amount] {
    return transfer_points_between_users(rules, settings, sender_name, level, target_name,
                                         amount ? std::optional<std::string_view>(*amount) : std::nullopt);
  };
  const PointTransferOutcome outcome = co_await rt::run_blocking(std::move(job));
  switch (outcome.reply) {
    case PointTransferReply::None: break;
    case PointTransferReply::InvalidAmount:
      add_point_reply(frames, sender.reply, target, point_text(Key::POINT_TRANSFER_INVALID_AMOUNT, locale));
      break;
    case PointTransferReply::ModeratorOnly:
      add_point_reply(frames, sender.reply, target, point_text(Key::POINT_TRANSFER_MODERATOR_ONLY, locale));
      break;
    case PointTransferReply::Insufficient:
      add_point_reply(frames, sender.reply, target, point_text(Key::POINT_TRANSFER_INSUFFICIENT, locale));
      break;
    case PointTransferReply::Done: {
      std::vector<std::string> lines{
          point_text(Key::POINT_TRANSFER_NOTICE_TITLE, locale),
          point_text(Key::POINT_TRANSFER_NOTICE_BODY, locale,
                     {{"sender", sender.name}, {"amount", std::to_string(outcome.amount)}})};
      if (arguments.reason) lines.push_back(point_text(Key::POINT_TRANSFER_NOTICE_REASON, locale, {{"reason", *arguments.reason}}));
      const std::string receiver_name = receiver.name;
      auto delivering = deliver_transfer_lines(context, sender, std::move(receiver), std::move(lines));
      co_await std::move(delivering);
      add_point_reply(frames, sender.reply, target,
                      point_text(Key::POINT_TRANSFER_DONE, locale,
                                 {{"sender", sender.name},
                                  {"sender_balance", std::to_string(outcome.balances.sender)},
                                  {"receiver", receiver_name},
                                  {"receiver_balance", std::to_string(outcome.balances.receiver)}}));
      break;
    }
  }
  co_return frames;
}

}  // namespace

std::optional<protocol::Bytes> login_balance_frame(const PointRuleContext& context, std::int64_t balance,
                                                   const PointReplyRecipient& recipient) {
  const auto text = point_text(Key::POINT_LOGIN_BALANCE, recipient.locale, {{"balance", std::to_string(balance)}});
  const auto encoded = protocol::encode_client_text_owned(text, recipient.utf8);
  auto frame = encoded ? protocol::encode_error_message(*encoded, recipient.max_payload)
                       : std::expected<protocol::Bytes, protocol::FrameError>(std::unexpected(protocol::FrameError{}));
  if (!frame) {
    log_point_degraded(context, "login-balance-encoding");
    return std::nullopt;
  }
  return std::move(*frame);
}

std::optional<protocol::Bytes> apply_login_point_floor_frame(const PointRuleContext& context, const AccountId& account,
                                                             const PointReplyRecipient& recipient) {
  const auto balance = apply_login_point_floor(context, account);
  if (!balance) return std::nullopt;
  return login_balance_frame(context, *balance, recipient);
}

std::string render_whois_point_suffix(const PointRuleContext& context, std::optional<std::int64_t> balance,
                                      protocol_text::ProtocolLocale locale) {
  const auto settings = read_point_settings_logged(context);
  if (!settings || !settings->enabled || !balance) return {};
  return point_text(Key::WHOIS_POINT_SUFFIX, locale, {{"balance", std::to_string(*balance)}});
}

std::string whois_point_suffix_by_name(const PointRuleContext& context, std::string_view user_name,
                                       protocol_text::ProtocolLocale locale) {
  return render_whois_point_suffix(context, read_point_balance_by_name(context, user_name), locale);
}

rt::Awaitable<void> credit_channel_message_when_accepted(PointRuleContext context, bool accepted,
                                                         std::string sender_name, std::string text) {
  if (!accepted || text.starts_with('~') || !context.store) co_return;
  auto job = [context = std::move(context), sender_name = std::move(sender_name), text = std::move(text)] {
    credit_channel_message(context, sender_name, text);
  };
  co_await rt::run_blocking(std::move(job));
}

rt::Awaitable<std::vector<protocol::Bytes>> run_point_command(PointCommandContext context, PointCommandSender sender,
                                                              std::optional<protocol::NoticeTarget> notice_target,
                                                              std::string text) {
  std::vector<protocol::Bytes> frames;
  const auto locale = sender.reply.locale;
  auto arguments = parse_point_command_arguments(text);
  if (!arguments.target) {
    add_point_reply(frames, sender.reply, notice_target, point_text(Key::CHANNEL_HELP_POINT, locale));
    auto job = [rules = context.rules, name = sender.name] { return read_point_balance_by_name(rules, name); };
    const auto balance = co_await rt::run_blocking(std::move(job));
    if (balance) {
      add_point_reply(frames, sender.reply, notice_target,
                      point_text(Key::POINT_BALANCE_LINE, locale,
                                 {{"username", sender.name}, {"balance", std::to_string(*balance)}}));
    }
    co_return frames;
  }
  auto read = [rules = context.rules] { return read_point_settings_logged(rules); };
  const auto settings = co_await rt::run_blocking(std::move(read));
  if (!settings) co_return frames;
  if (!settings->enabled) {
    add_point_reply(frames, sender.reply, notice_target, point_text(Key::POINT_FEATURE_DISABLED, locale));
    co_return frames;
  }
  auto transferring = transfer_with_replies(context, sender, notice_target, *settings, arguments);
  co_return co_await std::move(transferring);
}

rt::Awaitable<std::vector<protocol::Bytes>> run_chanserv_point_verb(PointCommandContext context,
                                                                    PointCommandSender sender,
                                                                    std::optional<std::string> text) {
  std::vector<protocol::Bytes> frames;
  const std::optional<protocol::NoticeTarget> chanserv = protocol::NoticeTarget{protocol::NoticeSender::ChanServ};
  const auto locale = sender.reply.locale;
  auto read = [rules = context.rules] { return read_point_settings_logged(rules); };
  const auto settings = co_await rt::run_blocking(std::move(read));
  if (!settings) co_return frames;
  if (!settings->enabled) {
    add_point_reply(frames, sender.reply, chanserv, point_text(Key::POINT_FEATURE_DISABLED, locale));
    co_return frames;
  }
  if (!text) co_return frames;
  // The first argument names the channel and is not used: the rest reads as ">point" does.
  const auto spans = protocol::split_arguments(*text);
  if (spans.size() < 2) {
    add_point_reply(frames, sender.reply, chanserv, point_text(Key::SHARE_INVALID_ARGUMENTS, locale));
    co_return frames;
  }
  auto arguments = parse_point_command_arguments(std::string_view(*text).substr(spans[1].start));
  auto transferring = transfer_with_replies(context, sender, chanserv, *settings, arguments);
  co_return co_await std::move(transferring);
}

}  // namespace korvane::points
