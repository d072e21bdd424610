#pragma once
// Steps the channel arms share around channel text: the chat flood check a member's line passes
// before it is delivered, and the linked servers a channel's traffic goes to. Internal to the
// channel arms of command execution.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/execution/execution_frame.hpp"
#include "commands/execution/reply_slot.hpp"
#include "links/extension/change_order.hpp"
#include "links/privileged_broadcast/link_handover.hpp"
#include "state/channels/list/channel_settings_changes.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/entry_orders.hpp"
#include "state/channels/membership/registry/registry_maintenance.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "state/channels/traffic/channel_text.hpp"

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

// A member's line (public text or emote) as the channel text operations take it, with the live
// byte limit and shouting rule; it views `channel`, `text` and the command's payload.
channel_membership::MemberChannelText member_text_request(const ExecutionFrame& frame, const SessionCommand& command,
                                                          std::string_view channel, std::string_view text,
                                                          bool refused);

// A checked line as the flood check sees it: the channel as typed (its display name when the
// typed name does not decode).
ChatLine chat_line_of(const SessionCommand& command, const session_registry::CommittedIdentity& sender,
                      const channel_membership::CheckedChannelText& checked, std::string_view channel,
                      std::string text);

// Delivered channel text handed to each server that holds members of the channel, once. Without
// a link layer the channel's remote members are not looked up at all: this runs for every line.
rt::Awaitable<void> relay_channel_text(ExecutionFrame frame, std::uint16_t message_type, std::string sender,
                                       std::string channel, std::string payload);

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
// The same with the order the change took here, which the linked servers that read orders apply
// it in (none: as relay_channel_command_payload).
rt::Awaitable<void> relay_ordered_channel_command_payload(ExecutionFrame frame, std::uint16_t message_type,
                                                          std::string actor, protocol::Bytes payload, bool utf8,
                                                          std::optional<protocol::ChangeOrder> order);

// How a change made here takes its place in the order of a channel's changes: the next order of
// this server past the one held. The order it took is left in `taken`.
channel_list::ChannelChangeOrdering local_change_ordering(
    const ExecutionFrame& frame, std::shared_ptr<std::optional<protocol::ChangeOrder>> taken);
// The same for a mode command's words: each letter they name takes the order, when the bits
// change (`taken` stays none when they do not).
channel_list::ChannelModeOrdering local_mode_ordering(const ExecutionFrame& frame,
                                                      std::vector<link_extension::ModeLetterChange> words,
                                                      std::shared_ptr<std::optional<protocol::ChangeOrder>> taken);

// The same for a change of a channel's operators, voices or bans, entry by entry: the order past
// every one the named entries hold.
channel_membership::ChannelEntryOrdering local_entry_ordering(const ExecutionFrame& frame);

// A channel command that answers its actor before the others learn of its change: the answer
// (none releases the slot unanswered), then the members' notices, then the relay of the
// client's payload to every linked server.
struct ChannelCommandRelay {
  std::uint16_t message_type = 0;
  std::string actor;
  protocol::Bytes payload;
  bool utf8 = false;
  std::optional<protocol::ChangeOrder> order;  // the order the change took here, when it took one
};
struct AnswerFirst {
  FramesAnswer answer;
  channel_notifications::PendingChannelNotifications notices;
  std::optional<ChannelCommandRelay> relay;
};
using AnswerFirstDecision = rt::Awaitable<AnswerFirst> (*)(const ExecutionFrame&, const SessionCommand&);
// Runs the decision on the command, then answers, tells and relays what it decided.
rt::Awaitable<void> decide_then_answer(ExecutionFrame frame, SessionCommand command, FramesSlot slot,
                                       AnswerFirstDecision decide);

// Whether a linked user's channel list names the channel (compared under the name fold).
using channel_membership::lists_channel_folded;

// Every linked server: the relay of a channel command that is not channel text.
inline privileged_link_broadcast::RelayTargets all_linked_servers() { return {.servers = {}, .broadcast = true}; }

}  // namespace korvane::command_execution
