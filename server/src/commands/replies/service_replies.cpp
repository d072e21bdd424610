#include "commands/replies/service_replies.hpp"

#include "arguments.hpp"
#include "messages/channels/channel_public.hpp"
#include "protocol/text/catalog.hpp"
#include "unicode_fold.hpp"
#include "wire_text.hpp"

namespace korvane::command_replies {
namespace {

using protocol_text::Key;

constexpr Key kNickservHelp[] = {Key::NICKSERV_HELP_1, Key::NICKSERV_HELP_2, Key::NICKSERV_HELP_3,
                                 Key::NICKSERV_HELP_4, Key::NICKSERV_HELP_5, Key::NICKSERV_HELP_6,
                                 Key::NICKSERV_HELP_7, Key::NICKSERV_HELP_8};

protocol::NoticeRecipient recipient(const ReplyContext& context, bool utf8) { return {context.max_payload, utf8}; }

// The text encoded for the user, as a notice from the sender or as a 404 without one.
OptionalFrame notice_or_error(const ReplyContext& context, std::string_view text,
                              const std::optional<NoticeTarget>& sender, bool utf8) {
  const auto encoded = protocol::encode_client_text_owned(text, utf8);
  if (!encoded) return std::nullopt;
  return protocol::build_notice_message(recipient(context, utf8), false, sender, *encoded);
}

OptionalFrame error_frame(const ReplyContext& context, std::string_view encoded_text) {
  auto frame = protocol::encode_error_message_bytes(encoded_text, context.max_payload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

}  // namespace

std::vector<protocol::Bytes> reply_nickserv_help_or_invalid(const ReplyContext& context, std::string_view payload,
                                                            bool utf8) {
  std::string command = "help";
  if (const auto rest = protocol::find_argument_span(payload, 1)) {
    if (auto decoded = protocol::decode_wire_text(payload.substr(rest->start, rest->size()), utf8)) {
      command = std::move(*decoded);
    }
  }
  command = encoding::lowercase_full(command);
  const NoticeTarget nickserv = protocol::NoticeSender::NickServ;
  std::vector<protocol::Bytes> frames;
  const auto add = [&](std::string_view text) {
    if (auto frame = notice_or_error(context, text, nickserv, utf8)) frames.push_back(std::move(*frame));
  };
  if (command == "help") {
    for (const Key key : kNickservHelp) add(protocol_text::lookup_protocol_text(key, context.locale));
  } else {
    add(protocol_text::render_protocol_text(Key::INVALID_COMMAND, context.locale, {{"verb", command}}));
  }
  return frames;
}

OptionalFrame ghost_list_row(const ReplyContext& context, std::string_view user_name, std::string_view server_name,
                             const std::optional<NoticeTarget>& sender, bool utf8) {
  if (sender) {
    return notice_or_error(context,
                           protocol_text::render_protocol_text(Key::GHOST_LIST_ROW, context.locale,
                                                               {{"username", user_name}, {"server", server_name}}),
                           sender, utf8);
  }
  return notice_or_error(context, std::string(user_name) + " " + std::string(server_name), std::nullopt, utf8);
}

OptionalFrame target_notice(const ReplyContext& context, const session_registry::CommittedIdentity* target,
                            std::optional<std::string_view> text, const std::optional<NoticeTarget>& sender,
                            bool utf8) {
  if (!text) return std::nullopt;
  if (!sender && target != nullptr && target->hides_error) return std::nullopt;
  return notice_or_error(context, *text, sender, utf8);
}

OptionalFrame live_target_notice(const ReplyContext& context, const session_registry::CommittedIdentity* target,
                                 std::optional<std::string_view> text, const std::optional<NoticeTarget>& sender,
                                 bool utf8) {
  if (target == nullptr || target->hides_error) return std::nullopt;
  return target_notice(context, target, text, sender, utf8);
}

OptionalFrame wrong_arguments_reply(const ReplyContext& context, bool suppress,
                                    const std::optional<NoticeTarget>& sender, bool utf8) {
  if (suppress && !sender) return std::nullopt;
  return notice_or_error(context, protocol_text::lookup_protocol_text(Key::WRONG_NUMBER_OF_ARGUMENTS, context.locale),
                         sender, utf8);
}

OptionalFrame error_text_if(const ReplyContext& context, std::optional<std::string_view> text, bool flag) {
  if (!flag || !text) return std::nullopt;
  return error_frame(context, *text);
}

OptionalFrame encoded_error_if(const ReplyContext& context, std::string_view text, bool utf8, bool flag) {
  if (!flag) return std::nullopt;
  const auto encoded = protocol::encode_client_text_owned(text, utf8);
  if (!encoded) return std::nullopt;
  return error_frame(context, *encoded);
}

OptionalFrame server_channel_message(const ReplyContext& context, std::string_view channel, std::string_view text,
                                     bool utf8) {
  return protocol::build_notice_frame(recipient(context, utf8), protocol::ChannelNoticeTarget{std::string(channel)},
                                      text);
}

OptionalFrame server_channel_line_or_error(const ReplyContext& context, std::string_view channel,
                                           std::string_view text, bool to_channel, bool utf8) {
  if (!to_channel) return error_frame(context, text);
  return server_channel_message(context, channel, text, utf8);
}

void send_channel_ban_notice(const operator_notices::NoticeDeliveryContext& context, ChannelBanChange change,
                             std::string_view actor, std::optional<std::string_view> ban, std::string_view channel) {
  using operator_notices::NoticeKind;
  constexpr std::uint64_t kChannelCategory = 0x100000;
  if (change == ChannelBanChange::None) return;
  const std::string_view ban_text = ban.value_or("");
  Key key = Key::CHANNEL_BAN_ADDED_WALLOP;
  NoticeKind kind = NoticeKind::channelBanAdd;
  if (change == ChannelBanChange::Removed) {
    key = Key::CHANNEL_BAN_REMOVED_WALLOP;
    kind = NoticeKind::channelBanRemove;
  } else if (change == ChannelBanChange::Cleared) {
    key = Key::CHANNEL_BANS_CLEARED_WALLOP;
    kind = NoticeKind::channelBanClear;
  }
  const std::string text =
      change == ChannelBanChange::Cleared
          ? protocol_text::render_protocol_text(key, context.locale, {{"actor", actor}, {"channel", channel}})
          : protocol_text::render_protocol_text(key, context.locale,
                                                {{"actor", actor}, {"ban", ban_text}, {"channel", channel}});
  operator_notices::OperatorNotice notice{.kind = kind,
                                          .actor_is_user = true,
                                          .actor = std::string(actor),
                                          .target = std::string(change == ChannelBanChange::Cleared ? channel : ban_text),
                                          .fields = {}};
  operator_notices::add_notice_field(notice, operator_notices::NoticeField::channel, channel);
  (void)operator_notices::deliver_operator_notice(context, kChannelCategory,
                                                  context.registry->collect_category_wallop_recipients(kChannelCategory),
                                                  text, "KORVANE_CHANNEL_BAN_NOTICE_DEGRADED", std::move(notice));
}

}  // namespace korvane::command_replies
