// Kinds 65, 67 and 66: a Moderator and above drops a channel (10207: every member out and the
// channel gone, a registered one deleted from the store first), clears it (820: every member out,
// the channel kept) or creates a registered channel (8114). Each runs through the channel list
// service on the blocking pool; a clear or drop never stops halfway (a member who cannot be shown
// the part still leaves, and the skip is counted). The operators are told, and a change that took
// effect goes to every linked server; a drop whose text has no form in the links' encoding is
// made all the same, without that relay.

#include <optional>
#include <string>
#include <utility>

#include "commands/execution/channels/channel_arm_notices.hpp"
#include "commands/execution/channels/channel_traffic_steps.hpp"
#include "commands/execution/command_arms.hpp"
#include "commands/operator_notices/channels/channel_operator_notices.hpp"
#include "message_types.hpp"
#include "protocol/text/catalog.hpp"
#include "state/channels/list/channel_blocking.hpp"
#include "state/channels/store/channel_name.hpp"
#include "wire_text.hpp"
#include "state/channels/joins/join_on_behalf.hpp"

namespace korvane::command_execution {
namespace {

using protocol_text::Key;

constexpr std::uint64_t kRemoverLevel = 2;

struct RemovalTexts {
  std::string channel;
  std::string reason;
};

// The acting Moderator and the decoded channel and reason; otherwise the answer.
struct CheckedRemoval {
  session_registry::CommittedIdentity actor;
  RemovalTexts texts;
};

std::expected<CheckedRemoval, FramesAnswer> check_removal_command(const ExecutionFrame& frame,
                                                                 const SessionCommand& command) {
  auto acting = snapshot_acting_session(frame, command);
  if (!acting) return std::unexpected(std::nullopt);
  const ChannelArmNotices notices{frame, command, acting->identity.hides_error};
  if (acting->identity.level < kRemoverLevel) return std::unexpected(notices.key(Key::PERMISSION_DENIED_BODY));
  // The reason is required: a channel alone reads as an empty reason.
  if (!command.request || command.request->malformed || command.request->fields.size() < 2 ||
      command.request->fields[1].empty()) {
    return std::unexpected(notices.key(Key::WRONG_NUMBER_OF_ARGUMENTS));
  }
  auto channel = protocol::decode_wire_text(command.request->fields[0].view(), command.utf8);
  auto reason = protocol::decode_wire_text(command.request->fields[1].view(), command.utf8);
  if (!channel || !reason || !frame.runtime().channels) return std::unexpected(FrameList{});
  return CheckedRemoval{std::move(acting->identity), {std::move(*channel), std::move(*reason)}};
}

// The removal's refusals as the actor's answer; none for a removal that was carried out.
std::optional<FramesAnswer> removal_refusal(const ExecutionFrame& frame, const SessionCommand& command,
                                            const CheckedRemoval& checked,
                                            const std::expected<channel_list::ChannelRemoval,
                                                                channel_membership::ChannelMembershipError>& removal) {
  const ChannelArmNotices notices{frame, command, checked.actor.hides_error};
  if (!removal) return FramesAnswer{std::nullopt};
  switch (removal->status) {
    case channel_list::ChannelRemovalStatus::NoSuchChannel: return notices.key(Key::NO_SUCH_CHANNEL);
    case channel_list::ChannelRemovalStatus::PermissionDenied: return notices.key(Key::PERMISSION_DENIED_BODY);
    case channel_list::ChannelRemovalStatus::Removed: break;
  }
  // A carried-out removal always names its channel; without one the operation broke its word.
  if (removal->removed.channel.empty()) {
    write_execution_line(frame, "KORVANE_CHANNEL_REMOVAL_DEGRADED broken-invariant");
    return FramesAnswer{std::nullopt};
  }
  return std::nullopt;
}

// Whether the command's text, as received, reads in the client's encoding and has a CP932 form,
// the text every link carries.
bool has_link_text_form(const SessionCommand& command) {
  const auto text = protocol::decode_wire_text(command.payload.view(), command.utf8);
  return text && protocol::encode_cp932_bytes(*text).has_value();
}

// A drop (`drop`) or a clear: the removal, the members' notices, for a drop each departure told to
// the links, the operators' notice and the relay of the command.
ExecutionAnswer run_removal(ExecutionFrame frame, SessionCommand command, bool drop) {
  auto checked = check_removal_command(frame, command);
  if (!checked) co_return std::move(checked.error());
  const auto& runtime = frame.runtime();
  auto removing = drop ? channel_list::drop_channel_blocking(*runtime.channels, checked->actor.level,
                                                             checked->texts.channel, runtime.session_registry,
                                                             runtime.remote_users, frame.execution().write_line)
                       : channel_list::clear_channel_blocking(*runtime.channels, checked->actor.level,
                                                              checked->texts.channel, runtime.session_registry,
                                                              runtime.remote_users, frame.execution().write_line);
  auto removal = co_await std::move(removing);
  if (auto refused = removal_refusal(frame, command, *checked, removal)) co_return std::move(*refused);
  auto& removed = removal->removed;
  channel_list::deliver_removal_notices(removed, drop ? "channel-drop" : "channel-clear",
                                       [&frame](std::string_view line) { write_execution_line(frame, line); });
  // The guild peers saw the members' joins: each one a clear took out, here or of a linked
  // server, parts (a drop, as from a linked server, tells them nothing).
  if (!drop && runtime.guild_channel_membership) {
    for (const auto* members : {&removed.departed, &removal->linked_departed}) {
      for (const auto& nick : *members) {
        // Each note reads the member's row, with its share count from the share store.
        auto telling = channel_joins::tell_guild_channel_membership(runtime.guild_channel_membership, nick,
                                                                    removed.channel, false);
        co_await std::move(telling);
      }
    }
  }
  const auto& notices = frame.execution().handlers.notices;
  const std::string& actor = checked->actor.display_name;
  if (drop) {
    // Each member that went is a departure the linked servers hear of, in the order reported.
    for (const auto& nick : removed.departed) {
      auto announcing = channel_joins::announce_channel_membership_to_links(
          frame.execution().handlers.links, frame.runtime().channels, removed.channel, nick, 0, false);
      co_await std::move(announcing);
    }
    operator_notices::send_channel_drop_notice(notices, actor, removed.channel, checked->texts.reason);
  } else {
    operator_notices::send_channel_clear_notice(notices, runtime.protocol_locale, actor, removed.channel,
                                                checked->texts.reason);
  }
  // A drop whose text has no form in the links' encoding has still been made here; only its
  // relay is left out.
  if (!drop || has_link_text_form(command)) {
    auto relaying = relay_channel_command_payload(
        frame, drop ? protocol::kDropChannelType : protocol::kClearChannelType, actor, command.payload, command.utf8);
    co_await std::move(relaying);
  }
  co_return FrameList{};
}

}  // namespace

ExecutionAnswer run_drop_channel(ExecutionFrame frame, SessionCommand command) {
  return run_removal(std::move(frame), std::move(command), true);
}

ExecutionAnswer run_clear_channel(ExecutionFrame frame, SessionCommand command) {
  return run_removal(std::move(frame), std::move(command), false);
}

ExecutionAnswer run_create_channel(ExecutionFrame frame, SessionCommand command) {
  auto acting = snapshot_acting_session(frame, command);
  if (!acting) co_return std::nullopt;
  const auto& runtime = frame.runtime();
  const auto& actor = acting->identity;
  const ChannelArmNotices notices{frame, command, actor.hides_error};
  if (actor.level < kRemoverLevel) co_return notices.key(Key::PERMISSION_DENIED_BODY);
  const auto name = protocol::decode_wire_text(command.payload.view(), command.utf8);
  if (!name || !channel::is_valid_channel_name(*name) || !runtime.channels) {
    co_return notices.key(Key::ADD_CHANNEL_INVALID_ARGUMENTS);
  }
  const bool prefix_hash = runtime.cells.prepend_channel_hash && runtime.cells.prepend_channel_hash->load();
  auto registering = channel_list::register_channel_blocking(*runtime.channels, *name, prefix_hash);
  auto registered = co_await std::move(registering);
  if (!registered) co_return notices.key(Key::ADD_CHANNEL_INVALID_ARGUMENTS);
  switch (registered->outcome) {
    case channel_list::RegistrationOutcome::TooManyChannels: co_return notices.key(Key::TOO_MANY_CHANNELS);
    case channel_list::RegistrationOutcome::AlreadyExists: co_return FrameList{};
    case channel_list::RegistrationOutcome::Registered: break;
  }
  operator_notices::send_channel_created_notice(frame.execution().handlers.notices, level_name_of(frame, actor.level),
                                                actor.display_name, registered->name);
  if (auto encoded = protocol::encode_client_text_owned(registered->name, command.utf8)) {
    auto relaying = relay_channel_command_payload(frame, protocol::kCreateChannelType, actor.display_name,
                                                  protocol::Bytes::from_string(std::move(*encoded)), command.utf8);
    co_await std::move(relaying);
  }
  co_return FrameList{};
}

}  // namespace korvane::command_execution
