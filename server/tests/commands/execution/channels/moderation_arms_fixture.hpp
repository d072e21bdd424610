#pragma once
// The moderation arms' fixture: commands sent by an actor with the answers they get, over the
// channel arms fixture with its recording link broadcaster.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "channel_test_support.hpp"
#include "commands/execution/service_nicknames/service_dispatch.hpp"
#include "commands/execution/translated_message.hpp"
#include "state/channels/membership/linked_channels.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::command_execution::testing {
namespace moderation_arms_tests {

using session_registry::SessionHandle;

inline bool holds(const std::vector<std::string>& frames, std::string_view frame) {
  return std::ranges::find(frames, frame) != frames.end();
}
inline bool holds_text(const std::vector<std::string>& frames, std::string_view text) {
  return std::ranges::any_of(frames, [&](const std::string& frame) { return frame.find(text) != std::string::npos; });
}

// One command and the answer it gets.
struct CommandCase {
  const char* what;
  SessionCommandKind kind;
  SessionHandle actor;
  std::vector<std::string> words;
  std::vector<std::string> answer;
};

class ModerationArmsTest : public ChannelArmsFixture {
 protected:
  std::optional<std::vector<std::string>> send(SessionCommandKind kind, SessionHandle actor,
                                                const std::vector<std::string>& words, std::uint16_t type,
                                                std::uint8_t request_kind = 0) {
    auto command = worded(kind, actor, words, request_kind);
    command.message_type = type;
    return frames_of(std::move(command));
  }
  std::optional<std::vector<std::string>> kick(SessionHandle actor, const std::vector<std::string>& words) {
    return send(SessionCommandKind::ChannelKick, actor, words, 829);
  }
  std::optional<std::vector<std::string>> ban(SessionHandle actor, std::uint8_t kind,
                                              const std::vector<std::string>& words) {
    static constexpr std::uint16_t kTypes[] = {420, 422, 423, 424, 8111};
    return send(SessionCommandKind::ChannelBan, actor, words, kTypes[kind], kind);
  }
  bool in_channel(std::string_view user, std::string_view channel) {
    auto member = channel_membership::is_user_in_channel(runtime_context.channels->registry, user, channel);
    return member && *member;
  }
  bool channel_exists(std::string_view channel) {
    auto settings = channel_membership::snapshot_channel_settings(runtime_context.channels->registry, channel);
    return settings && settings->has_value();
  }
  // What the guild is told of members' joins and parts, as "parted bob #lobby".
  void record_guild_membership() {
    runtime_context.guild_channel_membership = [this](std::string_view nick, std::string_view channel, bool joined) {
      guild.push_back(std::string(joined ? "joined " : "parted ") + std::string(nick) + " " + std::string(channel));
    };
    rebuild();
    (void)context->handlers.links.slot->with(
        [this](std::weak_ptr<privileged_link_broadcast::ServerLinkBroadcaster>& held) { held = links; });
  }
  // A user of the linked server far.example (link 1), in the channel by what its server reported.
  void seat_linked_member(const std::string& nick, std::string_view channel) {
    auto server = runtime_context.remote_users->find_remote_server_by_id(7);
    ASSERT_TRUE(server.has_value());
    if (!*server) {
      ASSERT_TRUE(runtime_context.remote_users
                      ->record_remote_server({.server_id = 7, .name = "far.example", .owning_link = 1})
                      .has_value());
    }
    record_linked_user(nick, 1, 7);
    ASSERT_EQ(runtime_context.remote_users->add_remote_user_channel(1, nick, channel),
              remote_user_directory::MembershipChange::Changed);
    ASSERT_TRUE(channel_membership::track_linked_channel_member(runtime_context.channels->registry, 1, channel, true));
  }
  std::vector<std::string> guild;

  // Adds a member entry for a session the way a join would, without the join's frames (a
  // session that could not have joined by itself, for the encoding cases).
  void add_member(SessionHandle handle, std::string_view nick, std::string_view channel, bool utf8) {
    auto snapshot = registry->snapshot_session(handle);
    ASSERT_TRUE(snapshot && *snapshot);
    ASSERT_TRUE(runtime_context.channels->registry.state->with([&](channel_membership::ChannelRegistryState& state) {
      channel_membership::ChannelMember member;
      member.nickname = std::string(nick);
      member.utf8 = utf8;
      member.session = handle;
      member.egress = std::make_shared<const session_registry::UserEgress>((*snapshot)->egress);
      state.channels.at(*channel::channel_key(channel)).members.push_back(std::move(member));
      state.session_channels[handle].insert(*channel::channel_key(channel));
    }));
  }
};

}  // namespace moderation_arms_tests
}  // namespace korvane::command_execution::testing
