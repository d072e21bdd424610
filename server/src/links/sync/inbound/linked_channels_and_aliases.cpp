#include "links/sync/inbound/linked_channels_and_aliases.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/lock_rank/lock_rank.hpp"
#include "cp932.hpp"
#include "message_types.hpp"
#include "messages/links/ordered_change.hpp"
#include "links/sync/inbound/inbound_channel_presence.hpp"
#include "links/sync/inbound/remote_departures.hpp"
#include "state/channels/membership/texts/channel_window_replies.hpp"
#include "state/channels/membership/linked_channels.hpp"

namespace korvane::link_sync_inbound {

namespace hook_error = server_link::hook_error;
using server_link::ChannelMembershipOutcome;
using server_link::HookResult;

HookResult<bool> apply_linked_channel_definition(const InboundSyncServices& services,
                                                 server_link::LinkGeneration generation,
                                                 const channel_membership::LinkedChannelDefinition& definition) {
  auto applied = channel_membership::apply_linked_channel_definition(services.channels, generation, definition);
  if (!applied) return std::unexpected(hook_error::kChannelDefinition);
  return *applied;
}

HookResult<bool> channel_defined_by_link_generation(const InboundSyncServices& services,
                                                    server_link::LinkGeneration generation, std::string_view channel) {
  auto defined = channel_membership::is_channel_defined_by_link(services.channels, generation, channel);
  if (!defined) return std::unexpected(hook_error::kChannelDefinition);
  return *defined;
}

HookResult<void> project_linked_server_alias(const InboundSyncServices& services, server_link::LinkServerId link_id,
                                             server_link::LinkGeneration generation,
                                             const server_link_transport::ServerAliasRecord& alias) {
  if (!services.directory->set_remote_server_alias(link_id, generation, alias.alias)) {
    return std::unexpected(hook_error::kServerAliasProjection);
  }
  return {};
}

HookResult<ChannelMembershipOutcome> apply_linked_channel_membership(const InboundSyncServices& services,
                                                                     server_link::LinkServerId,
                                                                     server_link::LinkGeneration generation,
                                                                     std::string_view nickname,
                                                                     std::string_view channel, bool join) {
  constexpr std::uint8_t kChanged = 0;
  std::vector<ChannelNotification> notices;
  std::vector<ChannelMove> moves;
  ChannelMembershipOutcome outcome;
  {
    lock_rank::RankedLock ownership{*services.directory->user_ownership_lock(), lock_rank::LockRank::UserOwnership};
    auto found = services.directory->find_remote_user(nickname);
    if (!found) return std::unexpected(hook_error::kSyncProjection);
    if (!*found) return ChannelMembershipOutcome{};
    const auto& user = **found;
    if (user.link != generation) return std::unexpected(hook_error::kChannelOwnerMismatch);
    const std::vector<std::string> channels{std::string(channel)};
    if (join) {
      auto server = services.directory->find_remote_server_by_id(user.server_id);
      if (!server || !*server) return std::unexpected(hook_error::kServerAlias);
      auto joined = join_remote_user_channels(services, user, channels, notices, moves);
      if (!joined) return std::unexpected(joined.error());
      if (*joined == 0) return ChannelMembershipOutcome{};
      // How the member stands in the channel: its home link is told of an operator or voice
      // mark this server keeps for it.
      const auto standing = channel_membership::channel_speak_status(services.channels, channel, user.nickname);
      outcome.result_code = kChanged;
      if (standing.is_operator || standing.voiced) {
        outcome.display =
            server_link::MemberChannelDisplay{user.server_id, user.link, standing.is_operator, standing.voiced};
      }
    } else {
      const auto dropped = services.directory->drop_remote_user_channel(generation, nickname, channel);
      if (dropped == remote_user_directory::MembershipChange::Unchanged) return ChannelMembershipOutcome{};
      if (dropped == remote_user_directory::MembershipChange::OwnerMismatch) {
        return std::unexpected(hook_error::kChannelOwnerMismatch);
      }
      if (dropped != remote_user_directory::MembershipChange::Changed) {
        return std::unexpected(hook_error::kChannelMembership);
      }
      if (!collect_remote_part_notices(services, user, channels, notices, moves)) {
        return std::unexpected(hook_error::kChannelNotification);
      }
      if (!channel_membership::track_linked_channel_member(services.channels, generation, channel, false)) {
        return std::unexpected(hook_error::kChannelPresence);
      }
      outcome.result_code = kChanged;
    }
  }
  deliver_channel_membership_notifications(services, std::move(notices));
  announce_channel_moves(services, moves, join);
  return outcome;
}

namespace {

// An ordered change is never longer than a link frame's payload can be.
constexpr std::size_t kHeldSettingPayload = 65535;

// The letters a held mode travels as, by their bit: REGISTERED stays with each server.
struct HeldModeLetter {
  std::size_t index = 0;
  std::string_view set;
  std::string_view cleared;
};
constexpr std::array<HeldModeLetter, 3> kHeldModeLetters{
    HeldModeLetter{1, "+PRIVATE", "-PRIVATE"}, HeldModeLetter{2, "+MODERATED", "-MODERATED"},
    HeldModeLetter{3, "+TOPIC", "-TOPIC"}};

void add_held_setting(std::vector<protocol::WireMessage>& frames, std::uint16_t type, const std::string& channel,
                      std::string_view value, const std::optional<protocol::ChangeOrder>& order) {
  if (!order) return;
  auto text = encoding::encode_cp932_text(value);
  if (!text) return;
  std::string payload = channel;
  payload += ' ';
  payload += *text;
  const protocol::WireMessage command{type, protocol::Bytes::copy_of(payload)};
  auto ordered = protocol::encode_ordered_change(*order, protocol::encode_channel_setting(command), kHeldSettingPayload);
  if (ordered) frames.push_back(std::move(*ordered));
}

}  // namespace

HookResult<std::vector<protocol::WireMessage>> held_channel_setting_frames(const InboundSyncServices& services) {
  auto held = channel_membership::held_channel_settings(services.channels);
  if (!held) return std::unexpected(hook_error::kChannelDefinition);
  std::vector<protocol::WireMessage> frames;
  for (const auto& channel : *held) {
    auto name = encoding::encode_cp932_text(channel.name);
    if (!name) continue;
    add_held_setting(frames, protocol::kChannelTopicType, *name, channel.topic, channel.topic_order);
    for (const HeldModeLetter& letter : kHeldModeLetters) {
      const bool set = (channel.mode & (std::uint64_t{1} << letter.index)) != 0;
      add_held_setting(frames, protocol::kChannelModeType, *name, set ? letter.set : letter.cleared,
                       channel.mode_orders[letter.index]);
    }
    add_held_setting(frames, protocol::kSetChannelLimitType, *name, std::to_string(channel.member_limit),
                     channel.limit_order);
    add_held_setting(frames, protocol::kSetChannelLevelType, *name, std::to_string(channel.min_level),
                     channel.level_order);
  }
  return frames;
}

}  // namespace korvane::link_sync_inbound
