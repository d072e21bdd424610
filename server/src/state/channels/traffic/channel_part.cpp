#include "state/channels/traffic/channel_part.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "message_types.hpp"
#include "messages/channels/channel_membership.hpp"
#include "state/channels/membership/anonymous_aliases.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/texts/channel_frames.hpp"
#include "state/channels/membership/member_levels.hpp"
#include "state/channels/store/channel_name.hpp"
#include "wire_text.hpp"

namespace korvane::channel_membership {
namespace {

using channel_notifications::ChannelNotification;
using BuiltFrame = std::expected<protocol::Bytes, ChannelMembershipError>;

void count_skip(std::uint64_t& skipped) {
  if (skipped < UINT64_MAX) ++skipped;
}

// The 407 about one leaver, built once per encoding and shared by every member of it.
class PartedFrames {
 public:
  PartedFrames(const ChannelRegistry& registry, std::string_view channel, ChannelPresenceEntry entry)
      : registry_(registry), channel_(channel), entry_(std::move(entry)) {}
  const BuiltFrame& for_encoding(bool utf8) {
    auto& slot = built_[utf8 ? 1 : 0];
    if (!slot) slot = build_channel_member_frame(protocol::kChannelMemberLeftType, channel_, entry_, utf8, registry_.payload_limit);
    return *slot;
  }
  bool cloaked() const { return entry_.cloaked; }

 private:
  const ChannelRegistry& registry_;
  std::string_view channel_;
  ChannelPresenceEntry entry_;
  std::array<std::optional<BuiltFrame>, 2> built_;
};

BuiltFrame part_ack_frame(std::string_view channel, bool utf8, std::size_t payload_limit) {
  const auto encoded = protocol::encode_client_text_owned(channel, utf8);
  if (!encoded) return std::unexpected(ChannelMembershipError::Encoding);
  auto frame = protocol::encode_channel_name_message(protocol::kChannelPartType, *encoded, payload_limit);
  if (!frame) return std::unexpected(ChannelMembershipError::Encoding);
  return std::move(*frame);
}

ChannelPresenceEntry leaver_entry(const ChannelRecord& channel, const ChannelMember& leaver, bool leech_identity) {
  return ChannelPresenceEntry{member_display_nick(channel, leaver, leech_identity),
                              channel.anonymous ? 0 : leaver.share_count, leaver.cloaked, leaver.link_speed};
}

bool another_session_stays(const ChannelRecord& channel, const ChannelMember& leaver) {
  return std::ranges::any_of(channel.members, [&](const ChannelMember& m) {
    return m.session != leaver.session && names_equal_folded(m.nickname, leaver.nickname);
  });
}

bool has_linked_members(const ChannelRecord& channel) {
  return std::ranges::any_of(channel.linked_member_counts, [](const auto& count) { return count.second != 0; });
}

// The 407 of one leaver to every other current member (members below Moderator do not see a
// cloaked leaver go), appended to `out`.
void tell_members_parted(const ChannelRecord& channel, const SessionHandle& leaver, PartedFrames& frames,
                         std::vector<ChannelNotification>& out, std::uint64_t& skipped) {
  for (const auto& member : channel.members) {
    if (member.session == leaver) continue;
    if (frames.cloaked() && member.level <= kUserLevel) continue;
    const BuiltFrame& frame = frames.for_encoding(member.utf8);
    if (!frame) {
      count_skip(skipped);
      continue;
    }
    out.push_back(ChannelNotification{{*frame}, member.session, member.egress});
  }
}

}  // namespace

std::expected<MembershipOutcome, ChannelMembershipError> part_channel(const ChannelRegistry& registry,
                                                                      const SessionHandle& session,
                                                                      std::string_view name, bool utf8,
                                                                      bool acknowledge) {
  const bool leech_identity = registry.anonymous_leech_identity && registry.anonymous_leech_identity->load();
  const auto decoded = protocol::decode_wire_text(name, utf8);
  if (!decoded || !channel::is_valid_channel_name(*decoded)) return MembershipOutcome{};
  const auto key = channel::channel_key(*decoded);
  if (!key) return MembershipOutcome{};
  auto parted = registry.state->with([&](ChannelRegistryState& state) {
    MembershipOutcome outcome;
    const auto record = state.channels.find(*key);
    if (record == state.channels.end()) return outcome;
    ChannelRecord& channel = record->second;
    const auto leaving = std::ranges::find_if(channel.members, [&](const ChannelMember& m) { return m.session == session; });
    if (leaving == channel.members.end()) return outcome;
    const bool stays = another_session_stays(channel, *leaving);
    PartedFrames frames(registry, channel.name, leaver_entry(channel, *leaving, leech_identity));
    if (!stays) {
      log_channel_event_now(registry, channel.name, member_display_nick(channel, *leaving, leech_identity),
                            ChannelLogEventKind::Parted);
      tell_members_parted(channel, session, frames, outcome.notices, outcome.skipped);
    }
    if (acknowledge) {
      auto ack = part_ack_frame(channel.name, leaving->utf8, registry.payload_limit);
      if (ack) {
        outcome.frames.push_back(std::move(*ack));
      } else {
        count_skip(outcome.skipped);
      }
    }
    outcome.channel = channel.name;
    outcome.changed = true;
    outcome.sole_session = !stays;
    release_member_number(channel, session);
    channel.members.erase(leaving);
    channel.member_addresses.reset();
    if (channel.members.empty() && !channel.registered && !has_linked_members(channel)) state.channels.erase(record);
    if (const auto index = state.session_channels.find(session); index != state.session_channels.end()) {
      index->second.erase(*key);
    }
    ++state.revision;
    return outcome;
  });
  if (!parted) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*parted);
}

std::expected<ClearOutcome, ChannelMembershipError> clear_or_drop_channel(const ChannelRegistry& registry,
                                                                          std::string_view name, bool drop) {
  const bool leech_identity = registry.anonymous_leech_identity && registry.anonymous_leech_identity->load();
  if (!channel::is_valid_channel_name(name)) return std::unexpected(ChannelMembershipError::InvalidChannel);
  const auto key = channel::channel_key(name);
  if (!key) return std::unexpected(ChannelMembershipError::InvalidChannel);
  auto cleared = registry.state->with([&](ChannelRegistryState& state) -> std::expected<ClearOutcome, ChannelMembershipError> {
    const auto record = state.channels.find(*key);
    if (record == state.channels.end()) return std::unexpected(ChannelMembershipError::InvalidChannel);
    ChannelRecord& channel = record->second;
    ClearOutcome outcome;
    outcome.channel = channel.name;
    std::vector<SessionHandle> order;
    order.reserve(channel.members.size());
    for (const auto& member : channel.members) order.push_back(member.session);
    for (const auto& session : order) {
      const auto leaving = std::ranges::find_if(channel.members, [&](const ChannelMember& m) { return m.session == session; });
      if (leaving == channel.members.end()) continue;
      const bool stays = another_session_stays(channel, *leaving);
      const std::string shown = member_display_nick(channel, *leaving, leech_identity);
      if (!stays) log_channel_event_now(registry, channel.name, shown, ChannelLogEventKind::Parted);
      auto ack = part_ack_frame(channel.name, leaving->utf8, registry.payload_limit);
      if (ack) {
        outcome.notices.push_back(ChannelNotification{{std::move(*ack)}, leaving->session, leaving->egress});
      } else {
        count_skip(outcome.skipped);
      }
      if (!stays) {
        PartedFrames frames(registry, channel.name, leaver_entry(channel, *leaving, leech_identity));
        tell_members_parted(channel, session, frames, outcome.notices, outcome.skipped);
        outcome.departed.push_back(leaving->nickname);
      }
      channel.members.erase(leaving);
      channel.member_addresses.reset();
      if (const auto index = state.session_channels.find(session); index != state.session_channels.end()) {
        index->second.erase(*key);
      }
    }
    for (auto& [handle, keys] : state.session_channels) keys.erase(*key);
    channel.linked_member_counts.clear();
    if (drop) state.channels.erase(record);
    ++state.revision;
    return outcome;
  });
  if (!cleared) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*cleared);
}

}  // namespace korvane::channel_membership
