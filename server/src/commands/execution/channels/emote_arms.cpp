// Kinds 59, 60 and 61: a member's emote to a channel (824) and the text a channel operator writes
// to the channel's other operators alone, as an emote (8118) or plain (10208). The emote passes
// the same checks, flood check and delivery as public text, except that a moderated channel does
// not stop it, and goes to the linked servers that hold members of the channel; an operator text
// needs a channel operator (Moderator and above whose level reaches the channel's, or a listed
// operator) and goes to every linked server.

#include <optional>
#include <string>
#include <utility>

#include "commands/execution/channels/channel_arm_notices.hpp"
#include "commands/execution/channels/channel_traffic_steps.hpp"
#include "commands/execution/command_arms.hpp"
#include "message_types.hpp"
#include "protocol/text/catalog.hpp"
#include "state/channels/membership/registry/registry_maintenance.hpp"
#include "state/channels/traffic/channel_text.hpp"
#include "state/channels/traffic/operator_messages.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

using protocol_text::Key;

std::string emote_field(const SessionCommand& command, std::size_t index) {
  if (!command.request || command.request->fields.size() <= index) return {};
  return std::string(command.request->fields[index].view());
}

// The operators' emote (8118, emote set) or say (10208).
ExecutionAnswer run_operator_text(ExecutionFrame frame, SessionCommand command, bool emote) {
  auto acting = snapshot_acting_session(frame, command);
  if (!acting) co_return std::nullopt;
  const auto& runtime = frame.runtime();
  const auto& actor = acting->identity;
  const ChannelArmNotices notices{frame, command, actor.hides_error};
  const std::string channel = emote_field(command, 0);
  const std::string text = emote_field(command, 1);
  if (channel.empty() || text.empty()) co_return notices.key(Key::WRONG_NUMBER_OF_ARGUMENTS);
  if (!runtime.channels) co_return FrameList{};
  channel_membership::ChannelOperatorMessage message;
  message.sender = actor.display_name;
  message.sender_level = actor.level;
  message.sender_cloaked = actor.cloaked;
  message.channel = channel;
  message.text = text;
  message.payload = command.payload.view();
  message.utf8 = command.utf8;
  message.emote = emote;
  message.write_line = frame.execution().write_line;
  auto delivered = channel_membership::deliver_channel_operator_message(runtime.channels->registry, message);
  if (!delivered) {
    const auto* refusal = std::get_if<channel_membership::ChannelOperatorMessageError>(&delivered.error());
    if (refusal == nullptr) co_return std::nullopt;
    if (*refusal == channel_membership::ChannelOperatorMessageError::NoSuchChannel) {
      co_return notices.key(Key::NO_SUCH_CHANNEL);
    }
    if (*refusal == channel_membership::ChannelOperatorMessageError::NotChannelOperator) {
      co_return notices.key(Key::PERMISSION_DENIED_BODY);
    }
    co_return FrameList{};
  }
  auto relaying = privileged_link_broadcast::relay_channel_message_to_links(
      frame.execution().handlers.links, emote ? protocol::kChannelOperatorEmoteType : protocol::kChannelWallopType,
      actor.display_name, delivered->payload, all_linked_servers());
  co_await std::move(relaying);
  co_return FrameList{};
}

}  // namespace

ExecutionAnswer run_channel_emote(ExecutionFrame frame, SessionCommand command) {
  auto acting = snapshot_acting_session(frame, command);
  if (!acting) co_return std::nullopt;
  const auto& runtime = frame.runtime();
  const auto& identity = acting->identity;
  const ChannelArmNotices notices{frame, command, identity.hides_error};
  const std::string channel = emote_field(command, 0);
  const std::string text = emote_field(command, 1);
  if (channel.empty() && text.empty()) co_return notices.key(Key::WRONG_NUMBER_OF_ARGUMENTS);
  if (!runtime.channels) co_return FrameList{};
  const auto& registry = runtime.channels->registry;
  const auto request = member_text_request(frame, command, channel, text, identity.muzzled);
  // A muzzled sender is refused before any channel check and is not counted by the flood check.
  if (!identity.muzzled) {
    const bool rtf_allowed = runtime.cells.channel_rtf_enabled && runtime.cells.channel_rtf_enabled->load();
    auto checked = channel_membership::check_channel_emote(
        registry, *command.handle,
        channel_membership::ChannelEmoteRequest{channel, text, command.payload.view(), command.utf8,
                                                request.byte_limit, false, rtf_allowed});
    if (!checked) {
      if (std::holds_alternative<channel_membership::ChannelMembershipError>(checked.error())) co_return std::nullopt;
      co_return FrameList{};
    }
    auto flooding = check_channel_chat_flood(frame, chat_line_of(command, identity, *checked, channel, text));
    if (auto stopped = co_await std::move(flooding)) co_return std::move(*stopped);
  }
  auto delivered = channel_membership::deliver_channel_emote(registry, request);
  if (!delivered) {
    if (std::holds_alternative<channel_membership::ChannelMembershipError>(delivered.error())) co_return std::nullopt;
    if (std::get<channel_membership::ChannelTextError>(delivered.error()) ==
        channel_membership::ChannelTextError::Refused) {
      co_return notices.key(Key::CHANNEL_CANNOT_TALK);
    }
    co_return FrameList{};
  }
  auto relaying = relay_channel_text(frame, protocol::kChannelEmoteType, identity.display_name, delivered->channel,
                                     delivered->payload);
  co_await std::move(relaying);
  co_return FrameList{};
}

ExecutionAnswer run_channel_operator_emote(ExecutionFrame frame, SessionCommand command) {
  return run_operator_text(std::move(frame), std::move(command), true);
}

ExecutionAnswer run_channel_wallop(ExecutionFrame frame, SessionCommand command) {
  return run_operator_text(std::move(frame), std::move(command), false);
}

}  // namespace korvane::command_execution
