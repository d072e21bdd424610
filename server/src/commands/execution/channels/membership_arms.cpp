// Kinds 49, 50, 48, 35, 36 and 58: joining and leaving a channel, the channel list, the full
// channel list, a channel's members and a member's channel text for a link-extension frame. The
// joins and parts run over the registry operations of state/channels with the store read on
// the blocking pool first; the registry lock is never held across a wait. A join whose channel
// argument is only digits enters the channel of the joiner's pending invitation, when there is
// one. A join or part is handed to the linked servers and to the guild peers.

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/execution/channels/channel_traffic_steps.hpp"
#include "commands/execution/command_arms.hpp"
#include "commands/replies/execution_replies.hpp"
#include "messages/channels/channel_membership.hpp"
#include "protocol/text/key.hpp"
#include "rt/runtime/blocking.hpp"
#include "state/channels/invitations/pending_invitations.hpp"
#include "state/channels/joins/join_on_behalf.hpp"
#include "state/context/link_start_settling.hpp"
#include "state/channels/list/channel_blocking.hpp"
#include "state/channels/list/channel_list_reply.hpp"
#include "state/channels/membership/registry/registered_projection.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/traffic/channel_part.hpp"
#include "state/channels/traffic/member_list_reply.hpp"
#include "state/channels/traffic/member_lists.hpp"
#include "state/context/canned_replies.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/session_registry.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

using channel_membership::ChannelMembershipError;

constexpr std::uint64_t kHighestLevel = 5;
constexpr std::uint64_t kFirstOperatorLevel = 2;

protocol::NoticeRecipient recipient_of(const ExecutionFrame& frame, bool utf8) {
  return protocol::NoticeRecipient{static_cast<std::size_t>(frame.runtime().frame_limit), utf8};
}

// The requester's level: the registry's when the command names its session, else the one the
// login put into the channel-list word.
struct ListRequester {
  std::uint64_t level = 0;
  bool hides_error = false;
};
ListRequester list_requester_of(const ExecutionFrame& frame, const SessionCommand& command) {
  ListRequester requester;
  requester.level = std::min(command.channel_list_word.value_or(0), kHighestLevel);
  if (command.handle) {
    if (auto acting = snapshot_acting_session(frame, command)) {
      requester.level = acting->identity.level;
      requester.hides_error = acting->identity.hides_error;
    }
  }
  return requester;
}

// The guild users in the channel, as the join's rows and the member list show them; none without
// a guild.
std::vector<channel_membership::MemberSummary> guild_members_of(const runtime_bootstrap::SessionRuntimeContext& runtime,
                                                                std::string_view channel) {
  std::vector<channel_membership::MemberSummary> out;
  if (const auto& guild = runtime.guild_channel_members) {
    for (auto& member : guild(channel)) {
      out.push_back({std::move(member.nickname), member.share_count, false, member.link_speed});
    }
  }
  return out;
}

// The members linked servers hold in the channel, then the guild users in it, for the join's
// rows; none of the links' without a directory or when it cannot be read.
std::vector<channel_membership::MemberSummary> linked_members_of(const ExecutionFrame& frame, std::string_view channel) {
  std::vector<channel_membership::MemberSummary> out;
  const auto& directory = frame.runtime().remote_users;
  if (directory) {
    if (auto users = directory->collect_remote_channel_members(channel)) {
      for (const auto& user : *users) {
        out.push_back({user.nickname, remote_user_directory::shared_file_count(user), user.cloak_copy != 0, user.speed});
      }
    }
  }
  std::ranges::move(guild_members_of(frame.runtime(), channel), std::back_inserter(out));
  return out;
}

// The channel a join names: the payload, or for a payload of digits only the channel of the
// joiner's pending invitation (in the joiner's encoding), when there is one; the invitation is
// used up by it. `invited` is the invitation's channel as text.
struct JoinedChannel {
  std::string name;
  std::optional<std::string> invited;
};
JoinedChannel joined_channel_of(const ExecutionFrame& frame, const SessionCommand& command,
                                const session_registry::CommittedIdentity& joiner) {
  std::string typed(command.payload.view());
  const bool digits = !typed.empty() && std::ranges::all_of(typed, [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return JoinedChannel{std::move(typed), std::nullopt};
  auto invited = frame.execution().invitations->take(joiner.display_name, channel_invitations::Clock::now());
  if (!invited) return JoinedChannel{std::move(typed), std::nullopt};
  auto encoded = protocol::encode_client_text_owned(*invited, command.utf8);
  if (!encoded) return JoinedChannel{std::move(typed), std::nullopt};
  return JoinedChannel{std::move(*encoded), std::move(*invited)};
}

// The prepared refusal frame of a join refused for this reason; none without one.
FrameList join_refusal_frames(const runtime_bootstrap::SessionRuntimeContext& runtime,
                              channel_membership::ChannelMembershipError reason) {
  const auto index = channel_joins::join_refusal_frame_index(reason);
  const auto canned = runtime_bootstrap::current_canned(runtime.canned);
  if (!index || !canned) return FrameList{};
  return FrameList{canned->channel_join_failures[*index]};
}

}  // namespace

ExecutionAnswer run_join_channel(ExecutionFrame frame, SessionCommand command) {
  auto acting = snapshot_acting_session(frame, command);
  if (!acting) co_return std::nullopt;
  const auto& runtime = frame.runtime();
  auto target = joined_channel_of(frame, command, acting->identity);
  // An invitation leads only into a channel that still exists; it never makes one.
  if (target.invited && runtime.channels) {
    const auto exists = channel_membership::snapshot_channel_settings(runtime.channels->registry, *target.invited);
    if (exists && !*exists) co_return join_refusal_frames(runtime, ChannelMembershipError::DynamicCreateDenied);
  }
  // A channel not known here may exist elsewhere: while the links bring their first state after
  // the start, the join waits for it rather than make the channel afresh.
  if (runtime.link_start && runtime.channels && !runtime.link_start->settled()) {
    const auto known = channel_membership::snapshot_channel_settings(runtime.channels->registry, target.name);
    if (known && !*known) co_await runtime.link_start->wait_settled();
  }
  auto joining = channel_joins::join_session_channel(runtime, *command.handle, *acting, std::move(target.name),
                                                     frame.execution().write_line);
  auto joined = co_await std::move(joining);
  if (!joined) co_return join_refusal_frames(runtime, joined.error());
  if (!joined->outcome) co_return FrameList{};
  auto& outcome = *joined->outcome;
  // Linked servers count users, not sessions: only a user's first session in the channel is news.
  const bool first_session = outcome.changed && outcome.sole_session;
  channel_membership::JoinReply reply{std::move(outcome.frames), outcome.member_rows_end, outcome.channel};
  if (reply.channel && runtime.channels) {
    const auto linked = linked_members_of(frame, *reply.channel);
    if (!linked.empty()) {
      (void)channel_membership::append_channel_member_list(runtime.channels->registry, reply, acting->identity.level,
                                                          acting->identity.utf8_text, linked);
    }
    if (first_session) {
      auto telling = channel_joins::tell_guild_channel_membership(runtime.guild_channel_membership,
                                                                  acting->identity.display_name, *reply.channel, true);
      co_await std::move(telling);
      auto announcing = channel_joins::announce_channel_membership_to_links(
          frame.execution().handlers.links, runtime.channels, *reply.channel, acting->identity.display_name,
          acting->identity.level, true, outcome.created);
      co_await std::move(announcing);
    }
  }
  co_return std::move(reply.frames);
}

ExecutionAnswer run_part_channel(ExecutionFrame frame, SessionCommand command) {
  const auto& runtime = frame.runtime();
  if (!command.handle || !runtime.channels) co_return FrameList{};
  auto channels = runtime.channels;
  auto acting = snapshot_acting_session(frame, command);
  // Registered channels are brought up to date first, so a part never meets a stale record.
  auto loading = channel_list::load_registered_channels_blocking(*channels);
  auto loaded = co_await std::move(loading);
  if (loaded) (void)channel_membership::apply_registered_channels(channels->registry, **loaded);
  auto parted = channel_membership::part_channel(channels->registry, *command.handle, command.payload.view(),
                                                 command.utf8, true);
  if (!parted) co_return std::nullopt;
  if (parted->skipped != 0) {
    write_execution_line(frame, "KORVANE_CHANNEL_TEXT_ENCODING_SKIPPED command=channel-part recipients=" +
                                    std::to_string(parted->skipped));
  }
  channel_notifications::PendingChannelNotifications notices(std::move(parted->notices));
  channel_notifications::flush_membership_notices(notices);
  FrameList frames = std::move(parted->frames);
  // Only the user's last session out of the channel is news to the linked servers.
  if (parted->changed && parted->sole_session && parted->channel && acting) {
    // The guild peers get the channel as the user typed it.
    if (runtime.guild_channel_membership) {
      const auto typed = protocol::decode_wire_text(command.payload.view(), command.utf8);
      auto telling = channel_joins::tell_guild_channel_membership(
          runtime.guild_channel_membership, acting->identity.display_name, typed.value_or(*parted->channel), false);
      co_await std::move(telling);
    }
    auto announcing = channel_joins::announce_channel_membership_to_links(
        frame.execution().handlers.links, channels, *parted->channel, acting->identity.display_name,
        acting->identity.level, false);
    co_await std::move(announcing);
  }
  if (parted->changed && parted->channel) {
    auto rejoining = channel_joins::rejoin_confined_channel(runtime, *command.handle, *parted->channel,
                                                           frame.execution().write_line);
    co_await std::move(rejoining);
  }
  co_return frames;
}

ExecutionAnswer run_channel_list(ExecutionFrame frame, SessionCommand command) {
  const auto& runtime = frame.runtime();
  if (!runtime.channels) co_return std::nullopt;
  const ListRequester requester = list_requester_of(frame, command);
  auto replying = channel_list::send_channel_list_reply(*runtime.channels, requester.level, command.notice_target,
                                                        recipient_of(frame, command.utf8), requester.hides_error);
  co_return co_await std::move(replying);
}

ExecutionAnswer run_full_channel_list(ExecutionFrame frame, SessionCommand command) {
  const auto& runtime = frame.runtime();
  const ListRequester requester = list_requester_of(frame, command);
  const auto settings = runtime_bootstrap::current_settings(runtime);  // per use: a save applies at once
  const bool for_users = settings && settings->listall_for_users;
  if (!for_users && requester.level < kFirstOperatorLevel) {
    auto listing = run_channel_list(std::move(frame), std::move(command));
    co_return co_await std::move(listing);
  }
  if (!runtime.channels) co_return FrameList{};
  if (command.notice_target) {
    auto replying = channel_list::send_channel_list_reply(*runtime.channels, requester.level, command.notice_target,
                                                          recipient_of(frame, command.utf8), requester.hides_error);
    auto reply = co_await std::move(replying);
    if (!reply || reply->empty()) {
      write_execution_line(frame, "KORVANE_FULL_CHANNEL_LIST_DEGRADED snapshot");
      co_return FrameList{};
    }
    co_return std::move(*reply);
  }
  std::vector<channel_list::ChannelSummaryLine> lines;
  if (auto records = channel_list::snapshot_full_channel_list(runtime.channels->registry)) {
    lines.reserve(records->size());
    for (auto& record : *records) lines.push_back({std::move(record.name), record.member_total});
  } else {
    write_execution_line(frame, "KORVANE_FULL_CHANNEL_LIST_DEGRADED snapshot");
  }
  co_return channel_list::channel_summary_notices(lines, recipient_of(frame, command.utf8), std::nullopt,
                                                  requester.hides_error);
}

ExecutionAnswer run_channel_user_list(ExecutionFrame frame, SessionCommand command) {
  const auto& runtime = frame.runtime();
  auto acting = snapshot_acting_session(frame, command);
  if (!acting || !runtime.channels || !runtime.session_registry) co_return FrameList{};
  const bool utf8 = command.utf8;
  const auto recipient = recipient_of(frame, utf8);
  const bool wanted = !acting->identity.hides_error;
  const auto locale = runtime.protocol_locale;
  const auto notice = [&](protocol_text::Key key) {
    FrameList frames;
    if (auto reply = command_replies::wanted_notice_reply(wanted, key, locale, command.notice_target, recipient)) {
      frames.push_back(std::move(*reply));
    }
    return frames;
  };
  if (!command.request || command.request->fields.empty()) co_return notice(protocol_text::Key::SHARE_INVALID_ARGUMENTS);
  const channel_membership::MemberListRequest request{.requester = *command.handle,
                                                      .requester_level = acting->identity.level,
                                                      .channel = command.request->fields[0].view(),
                                                      .utf8 = utf8,
                                                      .max_payload = recipient.max_payload,
                                                      .guild_members = [&runtime](std::string_view channel) {
                                                        return guild_members_of(runtime, channel);
                                                      }};
  // Each member's share count is read from the share store: the list is built on the blocking pool.
  auto build = [&] {
    return channel_membership::build_channel_member_list(runtime.channels->registry, *runtime.session_registry,
                                                         runtime.remote_users.get(), request);
  };
  auto listed = co_await rt::run_in_place(build);
  if (listed) co_return std::move(*listed);
  switch (listed.error()) {
    case channel_membership::MemberListFailure::NoSuchChannel: co_return notice(protocol_text::Key::NO_SUCH_CHANNEL);
    case channel_membership::MemberListFailure::NotPermitted:
      co_return notice(protocol_text::Key::PERMISSION_DENIED_BODY);
    case channel_membership::MemberListFailure::ChannelsFailed:
      write_execution_line(frame, "KORVANE_CHANNEL_NAMES_LIST_DEGRADED snapshot");
      break;
    case channel_membership::MemberListFailure::SessionsFailed:
      write_execution_line(frame, "KORVANE_CHANNEL_NAMES_LIST_DEGRADED authoritative-snapshot");
      break;
  }
  co_return FrameList{};
}

rt::Awaitable<void> run_channel_string_query(ExecutionFrame frame, SessionCommand command, OptionalBytesSlot slot) {
  const auto& runtime = frame.runtime();
  std::optional<protocol::Bytes> answer;
  if (command.handle && runtime.channels && command.request && !command.request->fields.empty()) {
    const auto decoded = protocol::decode_wire_text(command.request->fields[0].view(), command.utf8);
    if (decoded) {
      auto shown = channel_membership::read_channel_string_if_member(runtime.channels->registry, *command.handle, *decoded);
      if (shown && *shown) {
        if (auto encoded = protocol::encode_client_text_owned(**shown, command.utf8)) {
          answer = protocol::Bytes::from_string(std::move(*encoded));
        }
      }
    }
  }
  (void)std::move(slot).send(std::move(answer));
  co_return;
}

}  // namespace korvane::command_execution
