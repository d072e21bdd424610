#pragma once
// The answers command execution builds the same way for many kinds: the optional replies of the
// channel-creation (66) and channel-voice (68) commands, the reply notice of a rendered text, the
// friend-login notice of a login, the ">" of a channel text command, and the fixed word sets the
// text commands classify their words with. Pure; any thread.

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

// The word tests of the text commands: each takes an optional word and keeps it or gives
// nothing. Every comparison is exact and case-sensitive.
using OptionalWord = std::optional<std::string>;
// "cycle" or "redirect".
OptionalWord keep_redirect_verb(OptionalWord word);
// Any word but a server-link subcommand ("ts", "lag", "list", "link", "kill", ...).
OptionalWord keep_unless_link_subcommand(OptionalWord word);
// Any word but an operator-service verb ("debug", "register", "wallop", ...).
OptionalWord keep_unless_operator_verb(OptionalWord word);
// A server-link status word ("ts", "lag", "help", "ping", "list", "stats", "pingall", "version",
// "reconnectors").
OptionalWord keep_link_status_word(OptionalWord word);
// A word that could name a user: not all digits (an empty word is all digits) and none of the
// channel command verbs.
OptionalWord keep_name_argument(OptionalWord word);
// The word when it equals `expected` ("debug", "blocked", "help", "point", "ip", "passmail").
OptionalWord keep_exact_word(OptionalWord word, std::string_view expected);
// "rl" or "reglist".
OptionalWord keep_reglist_word(OptionalWord word);

// Whether an optional outcome is there and succeeded.
template <class T, class E>
bool is_success_outcome(const std::optional<std::expected<T, E>>& outcome) {
  return outcome && outcome->has_value();
}

}  // namespace korvane::command_replies
