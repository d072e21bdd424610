#pragma once
// The channel notices that operators' and servers' changes cause: a kick, a voice given or
// taken, a flood muzzle, a linked user's cloak change, a linked server's operator grant. Each
// walks the channel's members once under the registry lock and builds one 403 from "Server"
// (or a 406/407) per recipient in the recipient's encoding; a recipient who cannot be shown it
// is left out. The builders hand the list back; the muzzle and the grant deliver it themselves
// after the lock is released. A missing channel is no error: nothing is built.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/channels/membership/registry/channel_registry.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "state/channels/traffic/channel_text.hpp"

namespace korvane::channel_membership {

using NoticeList = std::vector<channel_notifications::ChannelNotification>;

// CHANNEL_KICK to every member; a cloaked actor is "Operator" to members below Moderator. The
// actor and target are shown under their channel names (aliases in an anonymous channel).
[[nodiscard]] std::expected<NoticeList, ChannelMembershipError> build_channel_kick_notices(
    const ChannelRegistry& registry, std::string_view channel, std::string_view actor, bool actor_cloaked,
    std::string_view target, std::string_view reason);

// VOICE4 (given by a user), VOICE5 (given by a server, whose name is shown as it is) or
// DEVOICE5 (taken), to the members that are channel operators.
[[nodiscard]] std::expected<NoticeList, ChannelMembershipError> build_channel_voice_notices(
    const ChannelRegistry& registry, std::string_view channel, std::string_view actor, std::string_view target,
    bool given, bool server_actor);

// FLOOD_MUZZLE_TARGET to the flooder's sessions first (when `notify_flooder`), FLOOD_MUZZLE_MEMBER
// naming the flooder to everybody else; delivered after the lock is released.
[[nodiscard]] std::expected<void, ChannelMembershipError> announce_flood_muzzle(
    const ChannelRegistry& registry, std::string_view channel, std::string_view flooder, bool notify_flooder,
    const ChannelTextLineWriter& write_line = {});

// A linked user as its channels show it.
struct LinkedMemberSummary {
  std::string nickname;
  std::uint64_t share_count = 0;
  std::uint8_t link_speed = 0;
};

// A linked user cloaked (`hide`: 407, as if leaving) or uncloaked (406) in the named channels:
// members below Moderator are told. Names that are no channel names are dropped; each channel
// once, in key order.
[[nodiscard]] std::expected<NoticeList, ChannelMembershipError> build_cloak_visibility_notices(
    const ChannelRegistry& registry, std::span<const std::string> channels, const LinkedMemberSummary& user,
    std::uint64_t level, bool hide);

// A linked server made the user channel operator: SERVER_CHANOP_SELF to the user's own
// sessions, SERVER_CHANOP naming the user to every other member; delivered after the lock.
[[nodiscard]] std::expected<void, ChannelMembershipError> notify_server_operator_grant(
    const ChannelRegistry& registry, std::string_view user, std::string_view channel, std::string_view server_alias,
    const ChannelTextLineWriter& write_line = {});

// Delivers the notices and writes the drop line ("channel-membership" or "channel-public").
void deliver_channel_notices(NoticeList notices, channel_notifications::NotificationKind kind,
                             const ChannelTextLineWriter& write_line);

}  // namespace korvane::channel_membership
