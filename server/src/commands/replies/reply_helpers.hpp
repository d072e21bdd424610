#pragma once
// Optional values turned into reply frames or filtered arguments, one way each. An absent input
// gives an absent output, and so does a text that cannot be encoded for the session or a frame
// longer than its payload limit. Nothing is sent here: the caller queues what comes back. Pure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "messages/notice.hpp"
#include "protocol/text/key.hpp"

namespace korvane::command_replies {

// What a reply needs of the session it goes to: its payload limit and its encoding.
using protocol::NoticeRecipient;

// Message 404 carrying the encoded text.
std::optional<protocol::Bytes> encode_optional_error_message(std::optional<std::string_view> encoded,
                                                             std::size_t max_payload);
// Message 403 "<channel> Server <text>", the channel name (plain text) encoded for the session.
std::optional<protocol::Bytes> encode_optional_public_message(std::optional<std::string_view> encoded,
                                                              std::string_view channel,
                                                              const NoticeRecipient& recipient);
// A notice along the route, or message 404 without one.
std::optional<protocol::Bytes> encode_optional_notice(std::optional<std::string_view> encoded,
                                                      const std::optional<protocol::NoticeTarget>& route,
                                                      const NoticeRecipient& recipient);
// Message 0 (login error).
std::optional<protocol::Bytes> encode_optional_login_error(std::optional<std::string_view> encoded,
                                                           std::size_t max_payload);
// As encode_optional_notice, but nothing without a route for a session that hides ERROR.
std::optional<protocol::Bytes> build_optional_notice_message(std::optional<std::string_view> encoded,
                                                             const std::optional<protocol::NoticeTarget>& route,
                                                             bool hides_error, const NoticeRecipient& recipient);
// "<user> is on <server>" in the locale, as a notice along the route or as message 404.
std::optional<protocol::Bytes> build_user_server_reply(std::optional<std::string_view> server_host,
                                                       std::string_view user_name,
                                                       protocol_text::ProtocolLocale locale,
                                                       const std::optional<protocol::NoticeTarget>& route,
                                                       const NoticeRecipient& recipient);
// Plain text in the session's wire encoding.
std::optional<std::string> encode_optional_wire_text(std::optional<std::string_view> text, bool utf8);
// Client bytes decoded strictly from the session's encoding.
std::optional<std::string> decode_optional_client_text(std::optional<std::string_view> bytes, bool utf8);
// The runs of characters between Unicode white space (the ideographic space among it).
std::optional<std::size_t> count_optional_words(std::optional<std::string_view> text);
// The address text, or "0.0.0.0" when there is none.
std::string address_text_or_zero(std::optional<std::string> text);
// A copy without Unicode white space at either end; a text of white space only gives the empty
// text, not nothing.
std::optional<std::string> trimmed_text(std::optional<std::string_view> text);
// The text when it is 1 to 32 bytes long without NUL, LF or CR.
std::optional<std::string> keep_channel_name_text(std::optional<std::string> text);

// Whether the text can name a channel or a user in a name list (1 to 32 bytes, no NUL, LF, CR).
bool is_list_name(std::string_view text);

}  // namespace korvane::command_replies
