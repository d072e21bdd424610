#pragma once
// A private message (205) from a logged-in user to another user: the checks that decide whether
// it goes out, delivery to every session of a local recipient or through the link that owns a
// remote one, the MsgServ store for a user who is nowhere, the copy to the sender's other
// terminals and the queue requests ("//WantQueue"), which count as transfer requests. The only
// output is the list of frames for the sender; everyone else is reached through delivery.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "commands/private_messages/private_message_context.hpp"
#include "rt/awaitable.hpp"

namespace korvane::private_messages {

// The message was not handled and the sender is answered with nothing: the session registry or
// the remote-user directory could not be read (a poisoned lock), or the sending session is gone
// (a message that went nowhere must not look sent).
enum class MessageError : std::uint8_t { Unavailable, SenderGone };

using MessageReply = std::expected<FrameList, MessageError>;

// The command's fields, bytes as the client sent them in its encoding.
struct PrivateMessageFields {
  std::string target;
  std::string text;
  std::string payload;  // the whole payload of the 205 as received
  SessionHandle sender;
  bool utf8 = false;
  std::optional<protocol::NoticeTarget> notice_route;
};

[[nodiscard]] rt::Awaitable<MessageReply> send_private_message(PrivateMessageContext context,
                                                               PrivateMessageFields fields);

// The same message when nothing of it waits: a text that is not a queue request to a recipient
// who is here or a guild peer's user the guild relay takes. None, with nothing done: it needs
// send_private_message (a user who is nowhere or on a linked server, a queue request).
[[nodiscard]] std::optional<MessageReply> answer_private_message_in_memory(const PrivateMessageContext& context,
                                                                           const PrivateMessageFields& fields);

}  // namespace korvane::private_messages
