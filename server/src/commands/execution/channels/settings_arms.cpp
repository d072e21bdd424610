// Kinds 54, 55, 56 and 64: a channel's minimum level (823), member limit (826), topic (410) and
// modes (10209). A Moderator or above changes level, limit and modes on a channel whose level is
// not above the own one (the level never above the own level either); a channel operator, or any
// member while the channel's TOPIC mode is set, changes the topic. Each change runs on the
// blocking pool through the channel list service (stored first for a registered channel), every
// member is told and the operators get their notice; a change that took effect goes to every
// linked server.

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ascii_case.hpp"
#include "commands/execution/channels/channel_arm_notices.hpp"
#include "commands/execution/channels/channel_traffic_steps.hpp"
#include "commands/execution/command_arms.hpp"
#include "commands/operator_notices/channels/channel_operator_notices.hpp"
#include "commands/operator_notices/chat_commands.hpp"
#include "commands/replies/execution_replies.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "protocol/text/catalog.hpp"
#include "message_types.hpp"
#include "messages/channels/channel_membership.hpp"
#include "state/channels/list/channel_blocking.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/texts/channel_mode_text.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "state/session_registry/session_registry.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

using protocol_text::Key;

constexpr std::uint64_t kLevelChangerMin = 2;  // Moderator

using SettingsNotices = ChannelArmNotices;

// What the level and limit commands check before their value: the acting session, Moderator
// or above, both arguments, the channel by its decoded name, its level not above the actor's.
struct ModeratorChange {
  session_registry::CommittedIdentity actor;
  SettingsNotices notices;
  std::string channel;
  channel_membership::ChannelSettingsSnapshot settings;
};

std::expected<ModeratorChange, FramesAnswer> check_moderator_change(const ExecutionFrame& frame,
                                                                   const SessionCommand& command) {
  auto acting = snapshot_acting_session(frame, command);
  if (!acting) return std::unexpected(std::nullopt);
  const auto& runtime = frame.runtime();
  const SettingsNotices notices{frame, command, acting->identity.hides_error};
  if (acting->identity.level < kLevelChangerMin) return std::unexpected(notices.key(Key::PERMISSION_DENIED_BODY));
  if (!command.request || command.request->malformed || command.request->fields.size() < 2) {
    return std::unexpected(notices.key(Key::WRONG_NUMBER_OF_ARGUMENTS));
  }
  if (!runtime.channels) return std::unexpected(FrameList{});
  auto channel = protocol::decode_wire_text(command.request->fields[0].view(), command.utf8);
  if (!channel) return std::unexpected(FrameList{});
  auto settings = channel_membership::snapshot_channel_settings(runtime.channels->registry, *channel);
  if (!settings && settings.error() == channel_membership::ChannelMembershipError::InvalidChannel) {
    return std::unexpected(notices.key(Key::NO_SUCH_CHANNEL));
  }
  if (!settings) return std::unexpected(std::nullopt);
  if (!*settings) return std::unexpected(notices.key(Key::NO_SUCH_CHANNEL));
  if ((*settings)->min_level > acting->identity.level) return std::unexpected(notices.key(Key::PERMISSION_DENIED_BODY));
  return ModeratorChange{acting->identity, notices, std::move(*channel), std::move(**settings)};
}

bool lacks_channel_argument(const SessionCommand& command) {
  return !command.request || command.request->malformed || command.request->fields.empty();
}

FrameList mode_summary(const SettingsNotices& notices, FrameList collected, std::string_view channel,
                       std::uint64_t mode) {
  auto summary = notices.text(protocol_text::render_protocol_text(
      Key::CHANNEL_MODE_SUMMARY, notices.frame.runtime().protocol_locale,
      {{"channel", std::string(channel)}, {"modes", channel_membership::format_channel_modes(mode)}}));
  for (auto& frame : summary) collected.push_back(std::move(frame));
  return collected;
}

}  // namespace

ExecutionAnswer run_set_channel_level(ExecutionFrame frame, SessionCommand command) {
  auto checked = check_moderator_change(frame, command);
  if (!checked) co_return std::move(checked.error());
  const auto& runtime = frame.runtime();
  const SettingsNotices& notices = checked->notices;
  const std::uint64_t actor_level = checked->actor.level;
  const std::string& channel = checked->channel;
  const std::string_view level_word = command.request->fields[1].view();
  const int parsed = operator_notices::parse_level_word(level_word);
  if (parsed < 0) {
    const std::string shown = protocol::decode_wire_text(level_word, command.utf8).value_or(std::string());
    co_return notices.text(protocol_text::render_protocol_text(Key::INVALID_LEVEL, runtime.protocol_locale,
                                                               {{"level", shown}}));
  }
  const auto level = static_cast<std::uint64_t>(parsed);
  if (level > actor_level) co_return notices.key(Key::PERMISSION_DENIED_BODY);
  auto taken = std::make_shared<std::optional<protocol::ChangeOrder>>();
  auto changing = channel_list::set_channel_level_blocking(*runtime.channels, channel, actor_level, level,
                                                           local_change_ordering(frame, taken));
  auto changed = co_await std::move(changing);
  if (!changed) co_return std::nullopt;
  switch (changed->outcome) {
    case channel_list::LevelOutcome::NoSuchChannel: co_return notices.key(Key::NO_SUCH_CHANNEL);
    case channel_list::LevelOutcome::Refused: co_return notices.key(Key::PERMISSION_DENIED_BODY);
    case channel_list::LevelOutcome::Unchanged: co_return FrameList{};
    case channel_list::LevelOutcome::Changed: break;
  }
  auto announced = channel_membership::build_channel_level_notices(
      runtime.channels->registry, changed->name.value_or(channel), checked->actor.display_name,
      checked->actor.cloaked, level_name_of(frame, level));
  if (!announced) co_return std::nullopt;
  channel_notifications::flush_membership_notices(*announced);
  auto relaying = relay_ordered_channel_command_payload(frame, protocol::kSetChannelLevelType,
                                                        checked->actor.display_name, command.payload, command.utf8,
                                                        *taken);
  co_await std::move(relaying);
  co_return FrameList{};
}

ExecutionAnswer run_set_channel_limit(ExecutionFrame frame, SessionCommand command) {
  auto checked = check_moderator_change(frame, command);
  if (!checked) co_return std::move(checked.error());
  const auto& runtime = frame.runtime();
  const auto limit = channel_membership::parse_member_limit(command.request->fields[1].view());
  if (!limit) co_return checked->notices.key(Key::WRONG_NUMBER_OF_ARGUMENTS);
  if (*limit == checked->settings.member_limit) co_return FrameList{};
  auto taken = std::make_shared<std::optional<protocol::ChangeOrder>>();
  auto changing = channel_list::set_channel_limit_blocking(*runtime.channels, checked->channel, *limit,
                                                           local_change_ordering(frame, taken));
  auto changed = co_await std::move(changing);
  if (!changed) co_return std::nullopt;
  if (!*changed || (*changed)->old_limit == (*changed)->new_limit) co_return FrameList{};
  auto announced = channel_membership::build_channel_limit_notices(
      runtime.channels->registry, (*changed)->name, checked->actor.display_name, checked->actor.cloaked, *limit);
  if (!announced) co_return std::nullopt;
  channel_notifications::flush_membership_notices(*announced);
  auto relaying = relay_ordered_channel_command_payload(frame, protocol::kSetChannelLimitType,
                                                        checked->actor.display_name, command.payload, command.utf8,
                                                        *taken);
  co_await std::move(relaying);
  co_return FrameList{};
}

ExecutionAnswer run_channel_topic(ExecutionFrame frame, SessionCommand command) {
  auto acting = snapshot_acting_session(frame, command);
  if (!acting) co_return std::nullopt;
  const auto& runtime = frame.runtime();
  const auto& actor = acting->identity;
  const SettingsNotices notices{frame, command, actor.hides_error};
  if (lacks_channel_argument(command)) co_return notices.key(Key::WRONG_NUMBER_OF_ARGUMENTS);
  if (!runtime.channels || !command.handle) co_return FrameList{};
  const auto& registry = runtime.channels->registry;
  auto channel = protocol::decode_wire_text(command.request->fields[0].view(), command.utf8);
  if (!channel) co_return FrameList{};
  auto settings = channel_membership::snapshot_channel_settings(registry, *channel);
  if (!settings && settings.error() == channel_membership::ChannelMembershipError::InvalidChannel) co_return FrameList{};
  if (!settings) co_return std::nullopt;
  if (!*settings) co_return FrameList{};
  const auto& current = **settings;
  auto member = channel_membership::channel_has_session(registry, *channel, *command.handle);
  if (!member) co_return std::nullopt;
  const bool has_topic = command.request->fields.size() >= 2;
  const bool is_operator = channel_membership::counts_as_channel_operator(current, actor.display_name, actor.level);
  if (*member && !has_topic) {
    FrameList frames;
    const auto name = protocol::encode_client_text_owned(current.name, command.utf8);
    const auto topic = protocol::encode_client_text_owned(current.topic, command.utf8);
    if (name && topic) {
      if (auto encoded = protocol::encode_channel_topic(*name, *topic, static_cast<std::size_t>(runtime.frame_limit))) {
        frames.push_back(std::move(*encoded));
      }
    }
    co_return frames;
  }
  // A non-member changes the topic only as a channel operator of at least Moderator level.
  if (!*member && (!has_topic || actor.level < kLevelChangerMin || !is_operator)) co_return FrameList{};
  if (*member && !is_operator && (current.mode & channel_membership::kModeTopic) == 0) {
    co_return notices.key(Key::PERMISSION_DENIED_BODY);
  }
  auto topic = protocol::decode_wire_text(command.request->fields[1].view(), command.utf8);
  if (!topic) co_return FrameList{};
  const bool allow_rtf = runtime.cells.channel_rtf_enabled && runtime.cells.channel_rtf_enabled->load();
  auto taken = std::make_shared<std::optional<protocol::ChangeOrder>>();
  auto changing = channel_list::set_channel_topic_blocking(*runtime.channels, *channel, *topic, allow_rtf,
                                                           local_change_ordering(frame, taken));
  auto changed = co_await std::move(changing);
  // A topic a registered channel cannot store (no CP932 form) is refused: nothing changed.
  if (!changed && changed.error() == channel_membership::ChannelMembershipError::Encoding) co_return FrameList{};
  if (!changed) co_return std::nullopt;
  if (!*changed) co_return FrameList{};
  channel_notifications::flush_membership_notices((*changed)->topic_notices);
  // Only a topic that took effect goes to the linked servers, with the order it took here.
  auto relaying = relay_ordered_channel_command_payload(frame, protocol::kChannelTopicType, actor.display_name,
                                                        command.payload, command.utf8, *taken);
  co_await std::move(relaying);
  // The guild peers are told the new topic of a shared channel (they take note of it only).
  if (runtime.guild_channel_notice) runtime.guild_channel_notice((*changed)->name, *topic);
  if (!*member) co_return FrameList{};
  const std::string level_name = level_name_of(frame, actor.level);
  auto announced = channel_membership::build_channel_topic_notices(registry, (*changed)->name, actor.display_name,
                                                                   level_name, *topic);
  if (!announced) co_return std::nullopt;
  channel_notifications::flush_membership_notices(*announced);
  operator_notices::send_channel_topic_notice(frame.execution().handlers.notices, level_name, actor.display_name,
                                              (*changed)->name, *topic);
  co_return FrameList{};
}

ExecutionAnswer run_channel_mode(ExecutionFrame frame, SessionCommand command) {
  auto acting = snapshot_acting_session(frame, command);
  if (!acting) co_return std::nullopt;
  const auto& runtime = frame.runtime();
  const auto& actor = acting->identity;
  const SettingsNotices notices{frame, command, actor.hides_error};
  if (actor.level < kLevelChangerMin) co_return notices.key(Key::PERMISSION_DENIED_BODY);
  if (lacks_channel_argument(command)) co_return notices.key(Key::WRONG_NUMBER_OF_ARGUMENTS);
  if (!runtime.channels) co_return FrameList{};
  auto channel = protocol::decode_wire_text(command.request->fields[0].view(), command.utf8);
  if (!channel) co_return FrameList{};
  auto settings = channel_membership::snapshot_channel_settings(runtime.channels->registry, *channel);
  if (!settings && settings.error() == channel_membership::ChannelMembershipError::InvalidChannel) {
    co_return notices.key(Key::NO_SUCH_CHANNEL);
  }
  if (!settings) co_return FrameList{};
  if (!*settings) co_return notices.key(Key::NO_SUCH_CHANNEL);
  const auto& current = **settings;
  if (current.min_level > actor.level) co_return notices.key(Key::PERMISSION_DENIED_BODY);

  const std::uint64_t old_bits = current.mode & 15;
  std::uint64_t bits = old_bits;
  auto request = channel_list::RegistrationRequest::Keep;
  std::vector<link_extension::ModeLetterChange> letters;
  FrameList collected;
  for (std::size_t i = 1; i < command.request->fields.size(); ++i) {
    auto word = protocol::decode_wire_text(command.request->fields[i].view(), command.utf8);
    if (!word) continue;
    const channel_membership::ChannelModeWord* known = channel_membership::find_channel_mode_word(*word);
    if (known == nullptr) {
      for (auto& notice : notices.text(protocol_text::render_protocol_text(Key::UNKNOWN_CHANNEL_MODE,
                                                                           runtime.protocol_locale, {{"mode", *word}}))) {
        collected.push_back(std::move(notice));
      }
      continue;
    }
    bits = known->set ? (bits | known->bit) : (bits & ~known->bit);
    letters.push_back({known->bit, known->set});
    if (known->bit == channel_membership::kModeRegistered) {
      request = known->set ? channel_list::RegistrationRequest::Register : channel_list::RegistrationRequest::Unregister;
    }
  }
  const bool registration_unchanged =
      request == channel_list::RegistrationRequest::Keep ||
      (request == channel_list::RegistrationRequest::Register) == current.locally_registered;
  if (bits == old_bits && registration_unchanged) {
    co_return mode_summary(notices, std::move(collected), current.name, old_bits);
  }
  // Applied to the bits as they are when the change runs, each letter it names taking its order.
  auto taken = std::make_shared<std::optional<protocol::ChangeOrder>>();
  auto changing = channel_list::set_channel_mode_blocking(*runtime.channels, *channel, bits, request,
                                                          local_mode_ordering(frame, std::move(letters), taken));
  auto changed = co_await std::move(changing);
  if (!changed) co_return std::nullopt;
  if (!*changed) co_return FrameList{};
  const auto& result = **changed;
  if (result.old_mode != result.new_mode) {
    operator_notices::send_channel_mode_notice(frame.execution().handlers.notices, actor.display_name, result.name,
                                               channel_membership::format_channel_mode_changes(result.old_mode,
                                                                                               result.new_mode));
    auto relaying = relay_ordered_channel_command_payload(frame, protocol::kChannelModeType, actor.display_name,
                                                          command.payload, command.utf8, *taken);
    co_await std::move(relaying);
  }
  co_return mode_summary(notices, std::move(collected), result.name, result.new_mode);
}

}  // namespace korvane::command_execution
