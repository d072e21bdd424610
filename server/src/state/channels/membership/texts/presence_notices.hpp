#pragma once
// Channel presence notices: what the local members of a channel are told when a user joins or
// leaves it (406, 407, and the "Server" notice that a joining user is a channel operator), and the
// channel step of a session's end, which tells the channels the session was in and removes it
// from all of them, a user's cloak shown to (or hidden from) ordinary members, and a user's level
// change crossing the Moderator boundary. They build under the registry lock and return lists;
// the caller delivers them after the lock is released.
//
// A member that cannot be shown a frame (a CP932 session and a nick or channel name without a
// CP932 form) is skipped and the result says so: one such member never hides the change from
// everybody else.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "state/channels/membership/registry/channel_registry.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"

namespace korvane::channel_membership {

using channel_notifications::ChannelNotification;

struct PresenceChange {
  std::string_view nick;
  std::uint64_t share_count = 0;
  std::uint8_t link_speed = 0;
  std::uint64_t level = 1;
  bool cloaked = false;
  bool joined = true;            // false: the user left
  bool announce_operator = false;
  std::string_view server_alias;
};

struct PresenceNotices {
  std::vector<ChannelNotification> notifications;
  bool encoding_failed = false;  // some member was skipped
};

// For a user given by nick (linked and guild users, or a local user's presence withdrawn or
// re-announced). Encoding for a bad channel name; an unknown channel gives no notifications.
// A user that left loses its nick number in an anonymous channel.
[[nodiscard]] std::expected<PresenceNotices, ChannelMembershipError> build_channel_presence_notices(
    const ChannelRegistry& registry, std::string_view channel, const PresenceChange& change);

struct DepartureReport {
  std::vector<ChannelNotification> notifications;
  std::vector<std::string> departed_channels;  // display names where the part was announced
  bool encoding_failed = false;
};

// Removes the session from every channel it is in and prepares the part notices. A channel in
// which the same user stays through another session is told nothing. An unregistered channel
// left without members, local or linked, goes. LockPoisoned alone fails.
[[nodiscard]] std::expected<DepartureReport, ChannelMembershipError> leave_all_channels(
    const ChannelRegistry& registry, const SessionHandle& session);

// Marks every member entry of the session's user as cloaked or not and gives the members below
// Moderator, other than the user's own sessions, a 407 per entry of the user on cloak or a 406
// on uncloak. Visits the session's channels and every channel where another session of the user
// sits, in key order. StaleSession when the session has no channel index entry; an empty list
// when the session is in no channel. The revision is not changed.
[[nodiscard]] std::expected<std::vector<ChannelNotification>, ChannelMembershipError> project_cloak_into_channels(
    const ChannelRegistry& registry, const SessionHandle& session, bool cloaked);

// The keys of the channels the session is a member of, in key order; empty for a session in no
// channel. LockPoisoned alone fails.
[[nodiscard]] std::expected<std::vector<std::string>, ChannelMembershipError> snapshot_session_channels(
    const ChannelRegistry& registry, const SessionHandle& session);

// The user whose level changes, as the visibility projection needs it.
struct LevelVisibilityTarget {
  std::string_view nick;              // the display name
  std::vector<std::string> channels;  // names or keys of its channels; invalid ones are skipped
  bool local = false;                 // also every channel where a member has its folded nick
  // How a user without a member entry in a channel (a linked user) is shown there.
  std::uint64_t share_count = 0;
  std::uint8_t link_speed = 0;
};

// A level change that crosses the Moderator boundary: the members of the target's channels that
// are not channel operators stop seeing the target (407, raised to Moderator or above) or start
// seeing it again (406, lowered below Moderator); the target's own sessions are told nothing.
// Empty when the boundary is not crossed or the target has no name. Channels in key order.
[[nodiscard]] std::expected<std::vector<ChannelNotification>, ChannelMembershipError> project_channel_visibility(
    const ChannelRegistry& registry, const LevelVisibilityTarget& target, std::uint64_t old_level,
    std::uint64_t new_level);

// Gives every member entry of the user (folded nick) in every channel the new level.
[[nodiscard]] std::expected<void, ChannelMembershipError> project_channel_member_level(
    const ChannelRegistry& registry, std::string_view nick, std::uint8_t level);

}  // namespace korvane::channel_membership
