#pragma once
// The fixed shapes in which commands answer a user: a notice from a service pseudo-user or from
// "Server" in a channel, or a plain error (404). Every builder gives zero or one frame (or a
// list): a text that cannot be encoded for the user, or a frame that does not fit, gives none.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "messages/notice.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "protocol/text/key.hpp"
#include "state/session_registry/session_entry.hpp"

namespace korvane::command_replies {

struct ReplyContext {
  std::size_t max_payload = 0;
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
};

using OptionalFrame = std::optional<protocol::Bytes>;
using protocol::NoticeTarget;

// A private message to NickServ that the caller does not handle itself: "help" (any case, also
// an empty or undecodable command) gives the eight help notices, anything else one
// "Invalid command [<lower-cased text>]" notice; all from NickServ.
std::vector<protocol::Bytes> reply_nickserv_help_or_invalid(const ReplyContext& context, std::string_view payload,
                                                            bool utf8);

// With a notice sender, "Username: <user>  Server: <server>" as a notice; else a 404 "<user> <server>".
OptionalFrame ghost_list_row(const ReplyContext& context, std::string_view user_name, std::string_view server_name,
                             const std::optional<NoticeTarget>& sender, bool utf8);

// The text as a notice from the sender, or as a 404 without one; nothing without a text, and
// nothing for a 404 to a target that hides error messages. `target` is the identity of the
// target session, null when no session is known.
OptionalFrame target_notice(const ReplyContext& context, const session_registry::CommittedIdentity* target,
                            std::optional<std::string_view> text, const std::optional<NoticeTarget>& sender,
                            bool utf8);
// As target_notice, but nothing at all unless the target exists and shows error messages.
OptionalFrame live_target_notice(const ReplyContext& context, const session_registry::CommittedIdentity* target,
                                 std::optional<std::string_view> text, const std::optional<NoticeTarget>& sender,
                                 bool utf8);

// "wrong number of arguments" as a notice, or as a 404; nothing when suppressed without a sender.
OptionalFrame wrong_arguments_reply(const ReplyContext& context, bool suppress,
                                    const std::optional<NoticeTarget>& sender, bool utf8);

// A 404 with the (already encoded) text when the flag is set and a text is given.
OptionalFrame error_text_if(const ReplyContext& context, std::optional<std::string_view> text, bool flag);
// When the flag is set, the text encoded for the user as a 404.
OptionalFrame encoded_error_if(const ReplyContext& context, std::string_view text, bool utf8, bool flag);

// A 403 "<channel> Server <text>" with the channel encoded for the user; `text` is encoded.
OptionalFrame server_channel_message(const ReplyContext& context, std::string_view channel, std::string_view text,
                                     bool utf8);
// To the channel: a 403 "<channel> Server <text>"; otherwise a 404 with the text.
OptionalFrame server_channel_line_or_error(const ReplyContext& context, std::string_view channel,
                                           std::string_view text, bool to_channel, bool utf8);

// What a channel ban command changed.
enum class ChannelBanChange : std::uint8_t { None = 0, Added = 1, Removed = 2, Cleared = 3 };

// Tells the operators who have not hidden the CHANNEL category (mask 0x100000) about a channel
// ban change, in the server's protocol language, and records the event: "<actor> banned <ban> on
// <channel>", "... unbanned ...", or "<actor> cleared the ban list on <channel>". Nothing for
// None. A failed delivery writes "KORVANE_CHANNEL_BAN_NOTICE_DEGRADED".
void send_channel_ban_notice(const operator_notices::NoticeDeliveryContext& context, ChannelBanChange change,
                             std::string_view actor, std::optional<std::string_view> ban, std::string_view channel);

}  // namespace korvane::command_replies
