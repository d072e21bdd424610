#pragma once
// In-chat operator commands: a channel text beginning with ">" read as the protocol message a
// client would have sent, the level words, and the three channel replies (usage, unknown
// command, permission denied), each a 403 from "Server" that only the typing user receives.
// Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "protocol/text/key.hpp"

namespace korvane::operator_notices {

struct ChatCommand {
  std::uint16_t type = 0;
  std::string payload;  // the bytes as typed from the first argument on; empty when none
  friend bool operator==(const ChatCommand&, const ChatCommand&) = default;
};

std::optional<ChatCommand> parse_ban_chat_command(std::string_view text);
std::optional<ChatCommand> parse_channel_chat_command(std::string_view text);
std::optional<ChatCommand> parse_user_chat_command(std::string_view text);
// ">a"/">admin" and ">s"/">server" followed by a sub-command.
std::optional<ChatCommand> parse_admin_chat_command(std::string_view text);
std::optional<ChatCommand> parse_server_chat_command(std::string_view text);

// A single digit 0 to 5, or leech, user, moderator, admin, administrator, elite, console (any
// ASCII case); -1 for anything else.
int parse_level_word(std::string_view word);

// What the channel replies need of the runtime.
struct ChannelReplyContext {
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
  std::size_t max_payload = 0;
};

// The usage line when the type has one and the arguments hold fewer words than it needs.
std::optional<protocol::Bytes> usage_notice_for_short_command(const ChannelReplyContext& context, std::uint16_t type,
                                                              std::string_view arguments, std::string_view channel,
                                                              bool utf8);

enum class CommandFamily : std::uint8_t { TopLevel = 0, Admin = 1, Server = 2 };
std::optional<protocol::Bytes> unknown_command_reply(const ChannelReplyContext& context, std::string_view channel,
                                                     CommandFamily family, std::string_view word, bool utf8);
std::optional<protocol::Bytes> permission_denied_reply(const ChannelReplyContext& context, std::string_view channel,
                                                       bool utf8);

}  // namespace korvane::operator_notices
