#include "state/channels/traffic/member_lists.hpp"

#include <algorithm>

#include "state/channels/membership/anonymous_aliases.hpp"
#include "state/channels/membership/texts/channel_frames.hpp"
#include "state/channels/membership/member_levels.hpp"
#include "state/channels/store/channel_name.hpp"
#include "wire_text.hpp"

namespace korvane::channel_membership {
namespace {

constexpr std::uint16_t kJoinListRowType = 408;

}  // namespace

std::expected<MemberListOutcome, ChannelMembershipError> snapshot_channel_member_list(
    const ChannelRegistry& registry, const SessionHandle& requester, std::uint64_t requester_level,
    std::string_view channel, bool utf8) {
  const auto decoded = protocol::decode_wire_text(channel, utf8);
  if (!decoded || !channel::is_valid_channel_name(*decoded)) return std::unexpected(ChannelMembershipError::InvalidChannel);
  const auto key = channel::channel_key(*decoded);
  if (!key) return std::unexpected(ChannelMembershipError::InvalidChannel);
  const bool leech_identity = registry.anonymous_leech_identity && registry.anonymous_leech_identity->load();
  auto read = registry.state->with([&](ChannelRegistryState& state) -> MemberListOutcome {
    const auto record = state.channels.find(*key);
    if (record == state.channels.end()) return MemberListRefusal::NoChannel;
    const ChannelRecord& found = record->second;
    const bool member = std::ranges::any_of(found.members, [&](const ChannelMember& m) { return m.session == requester; });
    if (requester_level <= kUserLevel && !member) return MemberListRefusal::NotPermitted;
    if (requester_level < found.min_level) return MemberListRefusal::NotPermitted;
    ChannelMemberListSnapshot snapshot;
    snapshot.name = found.name;
    snapshot.anonymous = found.anonymous;
    snapshot.members.reserve(found.members.size());
    for (const auto& m : found.members) {
      snapshot.members.push_back(ListedMember{member_display_nick(found, m, leech_identity), m.session, m.cloaked});
    }
    return snapshot;
  });
  if (!read) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*read);
}

std::expected<void, ChannelMembershipError> append_channel_member_list(const ChannelRegistry& registry, JoinReply& reply,
                                                                       std::uint64_t requester_level, bool utf8,
                                                                       const std::vector<MemberSummary>& members) {
  if (!reply.channel) return {};
  if (!reply.insertion_point || *reply.insertion_point > reply.frames.size()) {
    return std::unexpected(ChannelMembershipError::Storage);
  }
  if (!channel::is_valid_channel_name(*reply.channel)) return std::unexpected(ChannelMembershipError::InvalidChannel);
  const auto key = channel::channel_key(*reply.channel);
  if (!key) return std::unexpected(ChannelMembershipError::InvalidChannel);
  auto built = registry.state->with([&](ChannelRegistryState& state) -> std::expected<std::vector<protocol::Bytes>, ChannelMembershipError> {
    const auto record = state.channels.find(*key);
    const bool anonymous = record != state.channels.end() && record->second.anonymous;
    std::vector<protocol::Bytes> rows;
    for (const auto& summary : members) {
      if (summary.cloaked && requester_level < kModeratorLevel) continue;
      const ChannelPresenceEntry entry{summary.nickname, anonymous ? 0 : summary.share_count, summary.cloaked,
                                       summary.link_speed};
      auto frame = build_channel_member_frame(kJoinListRowType, *reply.channel, entry, utf8, registry.payload_limit);
      if (!frame) return std::unexpected(frame.error());
      rows.push_back(std::move(*frame));
    }
    return rows;
  });
  if (!built) return std::unexpected(ChannelMembershipError::LockPoisoned);
  if (!*built) return std::unexpected(built->error());
  const auto at = reply.frames.begin() + static_cast<std::ptrdiff_t>(*reply.insertion_point);
  const std::size_t count = (*built)->size();
  reply.frames.insert(at, (*built)->begin(), (*built)->end());
  *reply.insertion_point += count;
  return {};
}

}  // namespace korvane::channel_membership
