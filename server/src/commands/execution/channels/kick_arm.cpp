// Kind 53: a channel operator (or a Moderator and above whose level reaches the channel's) takes
// a member out of a channel (829). The target is found here or on a linked server; the kick is
// allowed on a target of a lower level, and a User who operates the channel may also kick another
// User who is not an operator there, but never anybody of a higher level. The channel's members
// see the kick notice, every session of a local target leaves (a session that cannot be shown its
// part still leaves), a linked member's count and directory entry are brought down, and the kick
// goes to every linked server, so the server that owns the target takes it out there too. The
// guild peers see the member leave.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commands/execution/channels/channel_arm_notices.hpp"
#include "commands/execution/channels/channel_traffic_steps.hpp"
#include "commands/execution/command_arms.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "message_types.hpp"
#include "protocol/text/catalog.hpp"
#include "state/channels/list/channel_blocking.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/linked_channels.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/traffic/notice_fanout.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "wire_text.hpp"
#include "state/channels/joins/join_on_behalf.hpp"

namespace korvane::command_execution {
namespace {

using protocol_text::Key;

struct KickTexts {
  std::string channel;
  std::string target;
  std::string reason;
};

std::optional<KickTexts> decode_kick(const SessionCommand& command) {
  const auto& fields = command.request->fields;
  auto channel = protocol::decode_wire_text(fields[0].view(), command.utf8);
  auto target = protocol::decode_wire_text(fields[1].view(), command.utf8);
  auto reason = protocol::decode_wire_text(fields.size() > 2 ? fields[2].view() : std::string_view(), command.utf8);
  if (!channel || !target || !reason || !protocol::decode_wire_text(command.payload.view(), command.utf8)) {
    return std::nullopt;
  }
  return KickTexts{std::move(*channel), std::move(*target), std::move(*reason)};
}

// A linked member taken out here: its directory entry and its link's count in the channel. True
// when it was still in the channel.
bool remove_linked_member(const ExecutionFrame& frame, const remote_user_directory::RemoteUser& user,
                          std::string_view channel) {
  const auto& runtime = frame.runtime();
  if (!runtime.remote_users) return false;
  const auto dropped = runtime.remote_users->drop_remote_user_channel(user.link, user.nickname, channel);
  if (dropped != remote_user_directory::MembershipChange::Changed) return false;
  if (!channel_membership::track_linked_channel_member(runtime.channels->registry, user.link, channel, false)) {
    write_execution_line(frame, "KORVANE_CHANNEL_KICK_DEGRADED linked-count");
  }
  return true;
}

rt::Awaitable<AnswerFirst> decide_kick(const ExecutionFrame& frame, const SessionCommand& command) {
  auto acting = snapshot_acting_session(frame, command);
  if (!acting) co_return AnswerFirst{std::nullopt};
  const auto& runtime = frame.runtime();
  const auto& actor = acting->identity;
  const ChannelArmNotices notices{frame, command, actor.hides_error};
  if (!command.request || command.request->malformed || command.request->fields.size() < 2) {
    co_return AnswerFirst{notices.key(Key::WRONG_NUMBER_OF_ARGUMENTS)};
  }
  auto texts = decode_kick(command);
  if (!texts || !runtime.channels) co_return AnswerFirst{FrameList{}};
  const auto& registry = runtime.channels->registry;

  auto settings = channel_membership::snapshot_channel_settings(registry, texts->channel);
  if (!settings && settings.error() == channel_membership::ChannelMembershipError::InvalidChannel) {
    co_return AnswerFirst{notices.key(Key::NO_SUCH_CHANNEL)};
  }
  if (!settings) co_return AnswerFirst{FrameList{}};
  if (!*settings) co_return AnswerFirst{notices.key(Key::NO_SUCH_CHANNEL)};
  const std::string channel = (*settings)->name;
  auto actor_status = channel_membership::query_channel_member_status(registry, actor.display_name, actor.level, channel);
  if (!actor_status) co_return AnswerFirst{FrameList{}};
  if (!*actor_status) co_return AnswerFirst{notices.key(Key::NO_SUCH_CHANNEL)};
  if (!(*actor_status)->is_operator) co_return AnswerFirst{notices.key(Key::PERMISSION_DENIED_BODY)};

  const auto& lookup = frame.execution().handlers.lookup;
  auto resolved = user_lookup::resolve_user_with_server(lookup, texts->target);
  if (!resolved) co_return AnswerFirst{FrameList{}};
  if (!*resolved) co_return AnswerFirst{notices.key(Key::NO_SUCH_USER)};
  const auto& target = **resolved;
  auto target_status = channel_membership::query_channel_member_status(registry, target.name, target.level, channel);
  if (!target_status || !*target_status) co_return AnswerFirst{FrameList{}};
  std::optional<remote_user_directory::RemoteUser> linked_member;
  if (runtime.remote_users) {
    auto entry = runtime.remote_users->lookup_remote_user_channels(target.name);
    if (!entry) co_return AnswerFirst{FrameList{}};
    if (*entry && lists_channel_folded((*entry)->second, channel)) linked_member = std::move((*entry)->first);
  }
  if (!(*target_status)->is_member && !linked_member) co_return AnswerFirst{notices.key(Key::NO_SUCH_USER)};
  if (!channel_membership::may_kick_member(actor.level, target.level, (*target_status)->is_operator)) {
    co_return AnswerFirst{notices.key(Key::PERMISSION_DENIED_BODY)};
  }

  // Built before anybody leaves, so the target sees it too.
  auto kick_notices = channel_membership::build_channel_kick_notices(registry, channel, actor.display_name,
                                                                     actor.cloaked, target.name, texts->reason);
  if (!kick_notices) co_return AnswerFirst{FrameList{}};
  AnswerFirst done{FrameList{}, channel_notifications::PendingChannelNotifications(std::move(*kick_notices))};

  if (const auto* local = std::get_if<session_registry::LocalTarget>(&target.terminal)) {
    std::vector<session_registry::SessionHandle> leavers;
    std::vector<std::shared_ptr<const session_registry::UserEgress>> egress;
    for (const auto& terminal : user_lookup::collect_user_terminals(lookup, *local)) {
      if (const auto* session = std::get_if<session_registry::LocalTarget>(&terminal)) {
        leavers.push_back(session->handle);
        egress.push_back(std::make_shared<const session_registry::UserEgress>(session->snapshot.egress));
      }
    }
    auto parting = channel_list::part_sessions_blocking(*runtime.channels, leavers, channel, runtime.session_registry);
    auto parted = co_await std::move(parting);
    if (!parted) co_return AnswerFirst{FrameList{}};
    std::vector<channel_notifications::ChannelNotification> notices_out = done.notices.take();
    std::uint64_t skipped = 0;
    bool anyone_left = false;
    for (std::size_t i = 0; i < parted->size(); ++i) {
      auto& outcome = (*parted)[i];
      skipped += outcome.skipped;
      anyone_left = anyone_left || outcome.changed;
      for (auto& notice : outcome.notices) notices_out.push_back(std::move(notice));
      if (outcome.frames.empty()) continue;
      if (command.handle && leavers[i] == *command.handle) {
        for (auto& part : outcome.frames) done.answer->push_back(std::move(part));
      } else {
        notices_out.push_back({std::move(outcome.frames), leavers[i], egress[i]});
      }
    }
    done.notices = channel_notifications::PendingChannelNotifications(std::move(notices_out));
    if (skipped != 0) {
      write_execution_line(frame, "KORVANE_CHANNEL_TEXT_ENCODING_SKIPPED command=channel-kick recipients=" +
                                      std::to_string(skipped));
    }
    // No session was still in the channel: the kick took no effect and goes nowhere.
    if (!anyone_left) co_return AnswerFirst{std::move(done.answer)};
    // The guild note reads the member's row, with its share count from the share store.
    auto telling = channel_joins::tell_guild_channel_membership(runtime.guild_channel_membership, target.name,
                                                                channel, false);
    co_await std::move(telling);
    auto announcing = channel_joins::announce_channel_membership_to_links(
        frame.execution().handlers.links, frame.runtime().channels, channel, target.name, target.level, false);
    co_await std::move(announcing);
  } else if (linked_member) {
    const auto* remote = std::get_if<user_lookup::RemoteTerminal>(&target.terminal);
    // Only the server that holds the target by the directory's own record is brought down here;
    // a record that moved to another link meanwhile stops the kick without a word.
    if (remote == nullptr || remote->user.link != linked_member->link ||
        remote->user.server_id != linked_member->server_id) {
      co_return AnswerFirst{FrameList{}};
    }
    if (remove_linked_member(frame, *linked_member, channel)) {
      // The guild peers saw its join; they see it leave (a part goes only where a join went).
      auto telling = channel_joins::tell_guild_channel_membership(runtime.guild_channel_membership,
                                                                  linked_member->nickname, channel, false);
      co_await std::move(telling);
    }
  }
  done.relay = ChannelCommandRelay{protocol::kChannelKickType, actor.display_name, command.payload, command.utf8};
  co_return done;
}

}  // namespace

rt::Awaitable<void> run_channel_kick(ExecutionFrame frame, SessionCommand command, FramesSlot slot) {
  return decide_then_answer(std::move(frame), std::move(command), std::move(slot), decide_kick);
}

}  // namespace korvane::command_execution
