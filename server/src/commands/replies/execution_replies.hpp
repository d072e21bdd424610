#pragma once
// The answers command execution builds the same way for many kinds: the optional replies of the
// channel-creation (66) and channel-voice (68) commands, the reply notice of a rendered text, the
// friend-login notice of a login, the ">" of a channel text command, and the words of the in-chat
// text commands: their extractors and the predicates and filters over their fixed word tables
// (the decode, trim and word-count steps of their arguments are in reply_helpers.hpp). Pure; any
// thread.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "messages/notice.hpp"
#include "commands/operator_notices/operator_notice.hpp"
#include "protocol/text/key.hpp"

namespace korvane::command_replies {

// The key's text in the locale, encoded for the requester, as message 404; nothing when not
// wanted (the text is not even rendered), or when it cannot be encoded or framed.
std::optional<protocol::Bytes> wanted_error_reply(bool wanted, protocol_text::Key key,
                                                  protocol_text::ProtocolLocale locale,
                                                  const protocol::NoticeRecipient& requester);
// The same, but a notice from the origin when the route has one.
std::optional<protocol::Bytes> wanted_notice_reply(bool wanted, protocol_text::Key key,
                                                   protocol_text::ProtocolLocale locale,
                                                   const std::optional<protocol::NoticeTarget>& origin,
                                                   const protocol::NoticeRecipient& requester);

// A rendered text (plain UTF-8) for the requester's egress queue: encoded for the requester, then
// a notice from the origin, or message 404 without one; nothing without a text, when it cannot
// be encoded, or for a 404 to a requester with quiet errors. Each kind passes the flag and the
// origin it answers with (its own quiet flag, the requester's, or off; its origin or a channel).
std::optional<protocol::Bytes> reply_notice_message(std::optional<std::string> rendered, bool quiet_errors,
                                                    const std::optional<protocol::NoticeTarget>& origin,
                                                    const protocol::NoticeRecipient& requester);

// What a friend's login tells the operators: the text and the structured notice (kind
// friendLogin, the server as actor, the user as target, the client and address fields).
struct FriendLoginNotice {
  std::string text;
  operator_notices::OperatorNotice notice;
};
struct FriendLogin {
  std::string_view user_name;
  std::string_view software;
  std::string_view address;  // as the login shows it
};
std::optional<FriendLoginNotice> friend_login_notice(bool wanted, const FriendLogin& login,
                                                     std::string_view server_name,
                                                     protocol_text::ProtocolLocale locale);

// A channel text command without its leading ">" (one byte, always a whole character); any other
// text as it is.
std::string_view strip_channel_command_prefix(std::string_view text);

// The in-chat text commands, one word at a time. The extractors give each word as an owned text
// with the ASCII letters A to Z folded to lower case (other bytes as they are), or nothing when
// the line does not have the shape they look for; the predicates and filters compare bytes
// exactly against those lower-case words, and an absent word is false or nothing.
using OptionalWord = std::optional<std::string>;

// The bytes after a leading ">" up to the first space or the end of the line: the empty word
// for ">" alone or ">" followed by a space; nothing for an empty line or one without ">".
OptionalWord chat_command_word(std::string_view line);
// For a line whose command word is "a" or "admin": its second argument as the argument
// tokenizer reports it, cut at the first space; "help" when there is none or the cut word is
// empty. Nothing for any other line.
OptionalWord admin_subcommand_word(std::string_view line);
// The same for a line whose command word is "s" or "server".
OptionalWord server_subcommand_word(std::string_view line);
// Whether the tokenizer finds no second argument in the line, or only spaces (or nothing) there.
bool raw_argument_is_blank(std::string_view line);

// Sub-command words of ">admin".
bool is_debug_word(const OptionalWord& word);
bool is_help_word(const OptionalWord& word);  // also a bare ">admin", whose word is "help"
bool is_reglist_word(const OptionalWord& word);  // "rl" or "reglist"
bool is_ip_word(const OptionalWord& word);
bool is_passmail_word(const OptionalWord& word);
// The command word "point".
bool is_point_word(const OptionalWord& word);
// A command word asking for the channel help: "help", the empty word of a bare ">", and "raw"
// when the line's second argument is blank.
bool asks_for_general_help(const OptionalWord& word, std::string_view line);

// "cycle" or "redirect".
OptionalWord keep_redirect_or_cycle_word(OptionalWord word);
// None of the 33 sub-command words of ">admin" ("passmail" is not one of them).
OptionalWord keep_unknown_admin_subcommand(OptionalWord word);
// One of the nine reports of ">server": "ts", "lag", "help", "ping", "list", "stats",
// "pingall", "version", "reconnectors".
OptionalWord keep_selected_server_subcommand(OptionalWord word);
// None of the 21 sub-command words of ">server" ("ts" is not one of them).
OptionalWord keep_unknown_server_subcommand(OptionalWord word);
// A command word nobody knows: at least one byte that is not an ASCII digit, and none of the 49
// command words. The empty word and a word of digits only never pass.
OptionalWord keep_unknown_command_word(OptionalWord word);

// Whether an optional outcome is there and succeeded.
template <class T, class E>
bool is_success_outcome(const std::optional<std::expected<T, E>>& outcome) {
  return outcome && outcome->has_value();
}

}  // namespace korvane::command_replies
