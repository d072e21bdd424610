// Kind 63: the channel ban family: list a channel's bans (420, answered by 421 rows and a closing
// 420), ban a user or an address (422), lift a ban (423), clear every ban (424) and ban the
// address of a user logged in here (8111). A Moderator or a channel operator may; the change is
// made by the channel list service on the blocking pool (stored first for a registered channel),
// told to the operators and handed to every linked server.

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "commands/execution/channels/channel_arm_notices.hpp"
#include "commands/execution/channels/channel_traffic_steps.hpp"
#include "commands/execution/command_arms.hpp"
#include "commands/replies/command_steps.hpp"
#include "commands/replies/service_replies.hpp"
#include "messages/channels/channel_ban.hpp"
#include "name_key.hpp"
#include "protocol/text/catalog.hpp"
#include "state/channels/list/channel_blocking.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/session_registry/session_registry.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

using protocol::ChannelBanKind;
using protocol_text::Key;

// The arguments each kind needs (list, add, remove, clear, by address).
constexpr std::array<std::size_t, 5> kBanArguments{1, 2, 2, 1, 2};

FrameList ban_list_reply(const ExecutionFrame& frame, const SessionCommand& command,
                         const channel_membership::OperatorChannelSnapshot& channel) {
  const std::size_t limit = static_cast<std::size_t>(frame.runtime().frame_limit);
  FrameList frames;
  if (command.notice_target) {
    const protocol::NoticeRecipient recipient{limit, command.utf8};
    for (const auto& entry : channel.bans) {
      if (auto line = command_replies::reply_notice_message(entry, false, command.notice_target, recipient)) {
        frames.push_back(std::move(*line));
      }
    }
    if (auto end = command_replies::reply_notice_message(std::string("."), false, command.notice_target, recipient)) {
      frames.push_back(std::move(*end));
    }
    return frames;
  }
  const auto name = protocol::encode_client_text_owned(channel.name, command.utf8);
  if (!name) return frames;
  for (const auto& entry : channel.bans) {
    // An entry the session's encoding cannot show is left out.
    const auto shown = protocol::encode_client_text_owned(entry, command.utf8);
    if (!shown) continue;
    if (auto row = protocol::encode_channel_ban_list_entry(*name, *shown, limit)) frames.push_back(std::move(*row));
  }
  if (auto end = protocol::encode_channel_ban_list_message(*name, limit)) frames.push_back(std::move(*end));
  return frames;
}

Key missing_channel_key(ChannelBanKind kind) {
  switch (kind) {
    case ChannelBanKind::Add:
    case ChannelBanKind::Link: return Key::CHANNEL_BAN_NO_SUCH_CHANNEL;
    case ChannelBanKind::Remove: return Key::CHANNEL_UNBAN_NO_SUCH_CHANNEL;
    case ChannelBanKind::List:
    case ChannelBanKind::Clear: break;
  }
  return Key::NO_SUCH_CHANNEL;
}

Key unchanged_key(ChannelBanKind kind) {
  switch (kind) {
    case ChannelBanKind::Remove: return Key::CHANNEL_UNBAN_MISSING;
    case ChannelBanKind::Clear: return Key::CHANNEL_NO_BANS;
    case ChannelBanKind::List:
    case ChannelBanKind::Add:
    case ChannelBanKind::Link: break;
  }
  return Key::CHANNEL_ALREADY_BANNED;
}

command_replies::ChannelBanChange notice_change_of(ChannelBanKind kind) {
  switch (kind) {
    case ChannelBanKind::Remove: return command_replies::ChannelBanChange::Removed;
    case ChannelBanKind::Clear: return command_replies::ChannelBanChange::Cleared;
    case ChannelBanKind::List: return command_replies::ChannelBanChange::None;
    case ChannelBanKind::Add:
    case ChannelBanKind::Link: break;
  }
  return command_replies::ChannelBanChange::Added;
}

// The offline text for a name without a session here.
FrameList offline_reply(const ExecutionFrame& frame, const ChannelArmNotices& notices, std::string_view name) {
  const auto locale = frame.runtime().protocol_locale;
  return notices.text(protocol_text::render_protocol_text(Key::PRIVATE_MESSAGE_OFFLINE_PREFIX, locale, {}) +
                      std::string(name) + protocol_text::render_protocol_text(Key::PRIVATE_MESSAGE_OFFLINE_SUFFIX, locale, {}));
}

rt::Awaitable<AnswerFirst> decide_channel_ban(const ExecutionFrame& frame, const SessionCommand& command) {
  auto acting = snapshot_acting_session(frame, command);
  if (!acting) co_return AnswerFirst{std::nullopt};
  const auto& runtime = frame.runtime();
  const auto& actor = acting->identity;
  const ChannelArmNotices notices{frame, command, actor.hides_error};
  const auto& request = command.request;
  if (!request || request->malformed || request->kind >= kBanArguments.size() ||
      request->fields.size() < kBanArguments[request->kind]) {
    co_return AnswerFirst{notices.key(Key::WRONG_NUMBER_OF_ARGUMENTS)};
  }
  const auto kind = static_cast<ChannelBanKind>(request->kind);
  if (!runtime.channels) co_return AnswerFirst{FrameList{}};
  const auto channel = protocol::decode_wire_text(request->fields[0].view(), command.utf8);
  if (!channel) co_return AnswerFirst{FrameList{}};
  auto snapshot = channel_membership::snapshot_channel_for_operator(runtime.channels->registry, actor.display_name,
                                                                    actor.level, *channel);
  if (!snapshot && snapshot.error() == channel_membership::ChannelMembershipError::PermissionDenied) {
    co_return AnswerFirst{notices.key(Key::PERMISSION_DENIED_BODY)};
  }
  if (!snapshot && snapshot.error() != channel_membership::ChannelMembershipError::InvalidChannel) {
    co_return AnswerFirst{FrameList{}};
  }
  if (!snapshot || !*snapshot) co_return AnswerFirst{notices.key(missing_channel_key(kind))};
  if (kind == ChannelBanKind::List) co_return AnswerFirst{ban_list_reply(frame, command, **snapshot)};

  channel_list::BanAction action{channel_list::BanActionKind::Clear, {}};
  if (kind == ChannelBanKind::Add || kind == ChannelBanKind::Remove) {
    // A ban text that is not valid text changes nothing.
    const auto typed = protocol::decode_wire_text(request->fields[1].view(), command.utf8);
    if (!typed) co_return AnswerFirst{FrameList{}};
    action = {kind == ChannelBanKind::Add ? channel_list::BanActionKind::Add : channel_list::BanActionKind::Remove,
              channel_membership::channel_ban_entry(*typed)};
  } else if (kind == ChannelBanKind::Link) {
    const auto name = protocol::decode_wire_text(request->fields[1].view(), command.utf8);
    if (!name) co_return AnswerFirst{FrameList{}};
    std::optional<session_registry::SessionSnapshot> target;
    if (runtime.session_registry) {
      auto found = runtime.session_registry->snapshot_primary_session_of_user(encoding::lowercase_chars(*name));
      if (found) target = std::move(*found);
    }
    if (!target || target->identity.ipv4_field[0] != 1) co_return AnswerFirst{offline_reply(frame, notices, *name)};
    action = {channel_list::BanActionKind::Add, "*!" + command_replies::session_ip_text(*target)};
  }
  const std::string entry = action.text;
  auto changing = channel_list::change_channel_bans_blocking(*runtime.channels,
                                                             channel_list::BanActor{actor.display_name, actor.level},
                                                             *channel, std::move(action), local_entry_ordering(frame));
  auto changed = co_await std::move(changing);
  if (!changed && changed.error() == channel_membership::ChannelMembershipError::PermissionDenied) {
    co_return AnswerFirst{notices.key(Key::PERMISSION_DENIED_BODY)};
  }
  if (!changed) co_return AnswerFirst{FrameList{}};
  if (!*changed) co_return AnswerFirst{notices.key(missing_channel_key(kind))};
  if (!(*changed)->changed) co_return AnswerFirst{notices.key(unchanged_key(kind))};
  const std::optional<std::string_view> shown_ban =
      kind == ChannelBanKind::Clear ? std::nullopt : std::optional<std::string_view>(entry);
  command_replies::send_channel_ban_notice(frame.execution().handlers.notices, notice_change_of(kind),
                                           actor.display_name, shown_ban, (*changed)->name);
  co_return AnswerFirst{FrameList{}, {},
                       ChannelCommandRelay{command.message_type, actor.display_name, command.payload, command.utf8,
                                           (*changed)->taken}};
}

}  // namespace

rt::Awaitable<void> run_channel_ban(ExecutionFrame frame, SessionCommand command, FramesSlot slot) {
  return decide_then_answer(std::move(frame), std::move(command), std::move(slot), decide_channel_ban);
}

}  // namespace korvane::command_execution
