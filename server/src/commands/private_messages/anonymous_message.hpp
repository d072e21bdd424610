#pragma once
// An anonymous private message (8121, the in-chat ">admin servermsg"): an Elite or the console
// sends a text that a Leech or User recipient sees as a private message from "Server". The
// recipient's MSG, cloak and ignore settings are not consulted.

#include <optional>
#include <string>

#include "commands/private_messages/private_message.hpp"

namespace korvane::private_messages {

// The pseudo-sender the recipient sees.
inline constexpr std::string_view kAnonymousSender = "Server";

struct AnonymousMessageFields {
  std::string payload;  // "<target> <message>" as received, in the sender's encoding
  SessionHandle sender;
  bool utf8 = false;
  std::optional<protocol::NoticeTarget> notice_route;
};

[[nodiscard]] rt::Awaitable<MessageReply> send_anonymous_private_message(PrivateMessageContext context,
                                                                         AnonymousMessageFields fields);

}  // namespace korvane::private_messages
