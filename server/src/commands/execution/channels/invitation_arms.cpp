// Kinds 51 and 52: a channel invitation (430 "user channel", 10210 "channel user") and the
// invited user's forgetting of it (432). A member of the channel, or a Moderator and above, whose
// level reaches the channel's, invites a user who is not in it: a user here is told on every
// session (the notice, then 430 with the inviter, the channel and its topic) and the invitation is
// kept for an hour, so that a join naming only digits enters the channel; a user of a linked
// server is invited by handing the message to the server that holds the user. The inviter hears
// nothing on success.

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
#include "messages/channels/channel_membership.hpp"
#include "protocol/text/catalog.hpp"
#include "state/channels/invitations/invitation_frames.hpp"
#include "state/channels/invitations/pending_invitations.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

using protocol_text::Key;

constexpr std::uint64_t kInviterWithoutMembershipLevel = 2;

// The channels the directory says a linked user is in; none for a user it does not hold.
std::optional<std::vector<std::string>> linked_channels_of(const ExecutionFrame& frame, std::string_view user) {
  const auto& directory = frame.runtime().remote_users;
  if (!directory) return std::vector<std::string>{};
  auto entry = directory->lookup_remote_user_channels(user);
  if (!entry) return std::nullopt;
  if (!*entry) return std::vector<std::string>{};
  return std::move((*entry)->second);
}

}  // namespace

ExecutionAnswer run_channel_invite(ExecutionFrame frame, SessionCommand command) {
  auto acting = snapshot_acting_session(frame, command);
  if (!acting) co_return std::nullopt;
  const auto& runtime = frame.runtime();
  const auto& actor = acting->identity;
  const ChannelArmNotices notices{frame, command, actor.hides_error};
  if (!command.request || command.request->malformed || command.request->fields.size() < 2) {
    co_return notices.key(Key::WRONG_NUMBER_OF_ARGUMENTS);
  }
  const auto channel = protocol::decode_wire_text(command.request->fields[0].view(), command.utf8);
  const auto user = protocol::decode_wire_text(command.request->fields[1].view(), command.utf8);
  const auto payload = protocol::decode_wire_text(command.payload.view(), command.utf8);
  if (!channel || !user || !payload || !runtime.channels) co_return FrameList{};
  const auto& registry = runtime.channels->registry;

  // A name that cannot be a channel's ends the command as a registry failure does, unanswered.
  auto settings = channel_membership::snapshot_channel_settings(registry, *channel);
  if (!settings) co_return FrameList{};
  if (!*settings) co_return notices.key(Key::NO_SUCH_CHANNEL);
  const auto& found = **settings;
  auto actor_status = channel_membership::query_channel_member_status(registry, actor.display_name, actor.level, found.name);
  if (!actor_status) co_return FrameList{};
  if (!*actor_status) co_return notices.key(Key::NO_SUCH_CHANNEL);
  if (!(*actor_status)->is_member && actor.level < kInviterWithoutMembershipLevel) {
    // A user of a linked server who is in the channel there may invite as a member.
    const auto linked = linked_channels_of(frame, actor.display_name);
    if (!linked) co_return FrameList{};
    if (!lists_channel_folded(*linked, found.name)) co_return notices.key(Key::PERMISSION_DENIED_BODY);
  }
  if (actor.level < found.min_level) co_return notices.key(Key::PERMISSION_DENIED_BODY);

  const auto& lookup = frame.execution().handlers.lookup;
  auto resolved = user_lookup::resolve_user_with_server(lookup, *user);
  if (!resolved) co_return FrameList{};
  if (!*resolved) {
    // Known nowhere here or on the links: perhaps a guild user, invited through its peer.
    constexpr std::uint8_t kGuildRelayed = 0, kGuildAlreadyMember = 1;
    const std::uint8_t invited = runtime.guild_channel_invites
                                     ? runtime.guild_channel_invites(actor.display_name, *user, found.name)
                                     : std::uint8_t{255};
    if (invited == kGuildRelayed) co_return FrameList{};
    if (invited == kGuildAlreadyMember) {
      co_return notices.text(protocol_text::render_protocol_text(Key::INVITE_ALREADY_MEMBER, runtime.protocol_locale,
                                                                 {{"target", *user}, {"channel", found.name}}));
    }
    co_return notices.key(Key::NO_SUCH_USER);
  }
  const auto& target = **resolved;
  auto target_status = channel_membership::query_channel_member_status(registry, target.name, target.level, found.name);
  if (!target_status || !*target_status) co_return FrameList{};
  const auto target_linked = linked_channels_of(frame, target.name);
  if (!target_linked) co_return FrameList{};
  if ((*target_status)->is_member || lists_channel_folded(*target_linked, found.name)) {
    // The user as the inviter typed it, the channel as stored.
    co_return notices.text(protocol_text::render_protocol_text(Key::INVITE_ALREADY_MEMBER, runtime.protocol_locale,
                                                               {{"target", *user}, {"channel", found.name}}));
  }

  if (const auto* remote = std::get_if<user_lookup::RemoteTerminal>(&target.terminal)) {
    // The server that holds the user invites it there; nothing is kept here.
    privileged_link_broadcast::RelayTargets targets{{remote->user.server_id}, false};
    auto relaying = privileged_link_broadcast::relay_channel_message_to_links(
        frame.execution().handlers.links, command.message_type, actor.display_name, *payload, std::move(targets));
    co_await std::move(relaying);
    co_return FrameList{};
  }
  const channel_invitations::InvitationShown invitation{actor.display_name, found.name, found.topic};
  const auto locale = runtime.protocol_locale;
  // Built once first, in the user's own encoding: an invitation it cannot be shown is not kept.
  if (!channel_invitations::build_channel_invitation_frames(locale, invitation, target.text_flag == 1)) {
    co_return FrameList{};
  }
  frame.execution().invitations->record(target.name, found.name, channel_invitations::Clock::now());
  for (const auto& terminal : user_lookup::collect_user_terminals(lookup, target.terminal)) {
    const auto* session = std::get_if<session_registry::LocalTarget>(&terminal);
    if (session == nullptr) continue;
    // A session that cannot be shown the invitation, or whose queue refuses it, is passed over.
    if (auto frames = channel_invitations::build_channel_invitation_frames(locale, invitation,
                                                                          session->snapshot.identity.utf8_text)) {
      (void)user_lookup::deliver_frame_to_session(lookup, terminal, *frames);
    }
  }
  co_return FrameList{};
}

ExecutionAnswer run_forget_channel_invitation(ExecutionFrame frame, SessionCommand command) {
  auto acting = snapshot_acting_session(frame, command);
  if (!acting) co_return std::nullopt;
  frame.execution().invitations->forget(acting->identity.display_name, channel_invitations::Clock::now());
  co_return FrameList{};
}

}  // namespace korvane::command_execution
