#pragma once
// The members of a channel for a user: the snapshot behind a member-list request (who may see
// it, and what the reply needs), and the extra 408 rows a join reply takes for members the join
// itself does not know (members held by linked servers). Neither changes the registry.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bytes.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"

namespace korvane::channel_membership {

struct ListedMember {
  std::string display_name;  // as shown in the channel
  SessionHandle session;
  bool cloaked = false;
};

struct ChannelMemberListSnapshot {
  std::string name;
  std::vector<ListedMember> members;  // every local member, in member order (cloaked included)
  bool anonymous = false;
};

enum class MemberListRefusal : std::uint8_t { NoChannel, NotPermitted };
using MemberListOutcome = std::variant<ChannelMemberListSnapshot, MemberListRefusal>;

// Below Moderator the requester must be a member; every requester needs the channel's level.
// InvalidChannel for a name that does not decode or is no channel name; LockPoisoned.
[[nodiscard]] std::expected<MemberListOutcome, ChannelMembershipError> snapshot_channel_member_list(
    const ChannelRegistry& registry, const SessionHandle& requester, std::uint64_t requester_level,
    std::string_view channel, bool utf8);

struct MemberSummary {
  std::string nickname;
  std::uint64_t share_count = 0;
  bool cloaked = false;
  std::uint8_t link_speed = 0;
};

// A join reply: the joiner's frames, where further 408 rows go, and the channel (none when
// the join changed nothing).
struct JoinReply {
  std::vector<protocol::Bytes> frames;
  std::optional<std::size_t> insertion_point;
  std::optional<std::string> channel;
};

// Inserts one 408 per summary (cloaked ones only for a Moderator or above; share count 0 in an
// anonymous channel) at the insertion point and moves it past them. Storage without an
// insertion point, InvalidChannel, LockPoisoned, Encoding (nothing inserted then).
[[nodiscard]] std::expected<void, ChannelMembershipError> append_channel_member_list(
    const ChannelRegistry& registry, JoinReply& reply, std::uint64_t requester_level, bool utf8,
    const std::vector<MemberSummary>& members);

}  // namespace korvane::channel_membership
