#pragma once
// The member list reply (830): one 825 per member a requester may see, each name once, then
// the empty 830. Local members come first in member order (looked up in the session registry
// for their link speed and shared files; a user in the channel on several sessions is listed
// from the first), then the members that linked servers hold, found through the remote-user
// directory's channel index, then the guild users in it. A cloaked member is listed only for a
// Moderator or above; a name or row without a form in the requester's encoding is left out.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "state/channels/traffic/member_lists.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::channel_membership {

struct MemberListRequest {
  SessionHandle requester;
  std::uint64_t requester_level = 0;
  std::string_view channel;  // as received
  bool utf8 = false;
  std::size_t max_payload = 0;
  // The guild users in the channel (asked with its stored name), listed after the linked
  // members; empty: no guild.
  std::function<std::vector<MemberSummary>(std::string_view)> guild_members;
};

enum class MemberListFailure : std::uint8_t {
  NoSuchChannel,    // also a name that is no channel name
  NotPermitted,     // below Moderator and not a member, or below the channel's level
  ChannelsFailed,   // the channel registry could not be read
  SessionsFailed,   // the session registry could not be read
};

// The frames in order. Without a directory (or when it cannot be read) the linked part is empty.
[[nodiscard]] std::expected<std::vector<protocol::Bytes>, MemberListFailure> build_channel_member_list(
    const ChannelRegistry& registry, const session_registry::SessionRegistry& sessions,
    const remote_user_directory::RemoteUserDirectory* directory, const MemberListRequest& request);

}  // namespace korvane::channel_membership
