// Kinds 54 and 55: a channel's minimum level (823) and member limit (826). A Moderator or above
// changes them on a channel whose level is not above the own one (the level never above the own
// level either); the change runs on the blocking pool through the channel list service (stored
// first for a registered channel) and every member is told. No link service runs yet, so
// nothing is relayed to linked servers.

#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "commands/execution/command_arms.hpp"
#include "commands/operator_notices/chat_commands.hpp"
#include "commands/replies/execution_replies.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "protocol/text/catalog.hpp"
#include "rt/blocking.hpp"
#include "state/channels/list/channel_settings_changes.hpp"
#include "state/channels/membership/registry_queries.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "state/session_registry/session_registry.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

using protocol_text::Key;

constexpr std::uint64_t kLevelChangerMin = 2;  // Moderator

// The command's notices: the rendered text to the notice target (a 404 without one, left out
// when the acting user hides errors).
struct SettingsNotices {
  const ExecutionFrame& frame;
  const SessionCommand& command;
  bool hides_error = false;

  FrameList text(std::string rendered) const {
    FrameList frames;
    const protocol::NoticeRecipient recipient{static_cast<std::size_t>(frame.runtime().frame_limit), command.utf8};
    if (auto reply = command_replies::reply_notice_message(std::move(rendered), hides_error, command.notice_target,
                                                           recipient)) {
      frames.push_back(std::move(*reply));
    }
    return frames;
  }
  FrameList key(Key key) const { return text(protocol_text::render_protocol_text(key, frame.runtime().protocol_locale, {})); }
};

std::string level_name_of(const ExecutionFrame& frame, std::uint64_t level) {
  const auto& names = frame.runtime().cells.level_names;
  if (names) return user_lookup::level_display_name(*names, static_cast<std::uint8_t>(level));
  return std::to_string(level);
}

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

// A member limit: ASCII digits only (leading zeros allowed), at most 65535, at least 2.
std::optional<std::uint16_t> parse_member_limit(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 2) return std::nullopt;
  return value;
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
  auto change = [service = *runtime.channels, name = channel, actor_level, level] {
    return channel_list::set_channel_level(service, name, actor_level, level);
  };
  auto changed = co_await rt::run_blocking(std::move(change));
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
  co_return FrameList{};
}

ExecutionAnswer run_set_channel_limit(ExecutionFrame frame, SessionCommand command) {
  auto checked = check_moderator_change(frame, command);
  if (!checked) co_return std::move(checked.error());
  const auto& runtime = frame.runtime();
  const auto limit = parse_member_limit(command.request->fields[1].view());
  if (!limit) co_return checked->notices.key(Key::WRONG_NUMBER_OF_ARGUMENTS);
  if (*limit == checked->settings.member_limit) co_return FrameList{};
  auto change = [service = *runtime.channels, name = checked->channel, limit = *limit] {
    return channel_list::set_channel_limit(service, name, limit);
  };
  auto changed = co_await rt::run_blocking(std::move(change));
  if (!changed) co_return std::nullopt;
  if (!*changed || (*changed)->old_limit == (*changed)->new_limit) co_return FrameList{};
  auto announced = channel_membership::build_channel_limit_notices(
      runtime.channels->registry, (*changed)->name, checked->actor.display_name, checked->actor.cloaked, *limit);
  if (!announced) co_return std::nullopt;
  channel_notifications::flush_membership_notices(*announced);
  co_return FrameList{};
}

}  // namespace korvane::command_execution
