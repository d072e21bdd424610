#pragma once
// Steps the channel arms share around channel text: the chat flood check a member's line passes
// before it is delivered, and the linked servers a channel's traffic goes to. Internal to the
// channel arms of command execution.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/execution/execution_frame.hpp"
#include "links/privileged_broadcast/link_handover.hpp"

namespace korvane::command_execution {

// One line of channel chat as the flood check sees it.
struct ChatLine {
  session_registry::SessionHandle sender;
  std::string nick;
  bool utf8 = false;
  bool hides_error = false;
  std::string channel_key;
  std::string channel;  // as typed, for the notices
  std::string text;
};

// The chat flood check of one line to one channel (by its key). None: deliver the line. Else
// the arm's answer: "You are muzzled" (nothing for a sender who hides errors) while the server's
// chat mute runs; on a new flood the flooder is muzzled in the channel (every member is told),
// the operators get the flood notice, the linked servers the muzzle, and the line is dropped.
rt::Awaitable<std::optional<FramesAnswer>> check_channel_chat_flood(ExecutionFrame frame, ChatLine line);

// The servers that hold members of the channel, each once, in the order their members are
// first met (link by link, then recording order); none without a directory or when it cannot
// be read ("OPENNAP_CHANNEL_TEXT_LINK_DEGRADED remote-snapshot").
std::vector<privileged_link_broadcast::LinkedServerId> linked_servers_of_channel(const ExecutionFrame& frame,
                                                                                 std::string_view channel);

// A channel command that changed something, handed to every linked server as received: the
// actor's name, then the client's payload (converted to the link encoding whole).
rt::Awaitable<void> relay_channel_command_payload(ExecutionFrame frame, std::uint16_t message_type, std::string actor,
                                                  protocol::Bytes payload, bool utf8);

// Every linked server: the relay of a channel command that is not channel text.
inline privileged_link_broadcast::RelayTargets all_linked_servers() { return {.servers = {}, .broadcast = true}; }

}  // namespace korvane::command_execution
