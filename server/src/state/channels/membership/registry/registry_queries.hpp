#pragma once
// Registry queries and snapshots: membership by name and by session, the operator right, a
// channel's settings, speak rules and ban list, names in anonymous channels, a member's MOTD
// frames, member handles and the console's paged channel list. Each keys the name first
// (InvalidChannel), takes the registry lock once (LockPoisoned) and returns copies; none of them
// raises the registry revision. A missing channel is an absent answer, not an error.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bytes.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"

namespace korvane::channel_membership {

struct ChannelSummary {
  std::uint64_t min_level = 0;
  std::string name;
  std::string topic;
  std::string motd;
  std::vector<std::string> operators;
  std::vector<std::string> voices;
  std::vector<std::string> bans;
  std::uint64_t member_count = 0;
  std::uint64_t mode = 0;
  std::uint16_t member_limit = 0;
  bool is_private = false;
  bool locally_registered = false;
  bool anonymous = false;
};

struct ChannelPage {
  std::vector<ChannelSummary> summaries;  // in key order
  std::optional<std::string> next_cursor;  // the last summary's display name, when more follow
  std::uint64_t channel_count = 0;
  std::uint64_t revision = 0;
};

// Up to page_size channels after the cursor's key. A page size of 0 gives an empty page.
[[nodiscard]] std::expected<ChannelPage, ChannelMembershipError> page_channel_summaries(
    const ChannelRegistry& registry, std::optional<std::string_view> cursor, std::uint16_t page_size);

using SessionHandleSet = std::unordered_set<SessionHandle, SeededSessionHash>;

[[nodiscard]] std::expected<SessionHandleSet, ChannelMembershipError> channel_member_handles(
    const ChannelRegistry& registry, std::string_view channel);

struct MemberStatus {
  bool is_member = false;
  bool is_operator = false;
  friend bool operator==(const MemberStatus&, const MemberStatus&) = default;
};

// Membership by folded nick among the local members, and is_channel_operator.
[[nodiscard]] std::expected<std::optional<MemberStatus>, ChannelMembershipError> query_channel_member_status(
    const ChannelRegistry& registry, std::string_view user, std::uint64_t level, std::string_view channel);

[[nodiscard]] std::expected<bool, ChannelMembershipError> is_user_in_channel(
    const ChannelRegistry& registry, std::string_view user, std::string_view channel);

[[nodiscard]] std::expected<bool, ChannelMembershipError> channel_has_session(
    const ChannelRegistry& registry, std::string_view channel, const SessionHandle& session);

struct OperatorChannelSnapshot {
  std::string name;
  bool locally_registered = false;
  std::vector<std::string> bans;
};

// For a user of level 2 or more, or a channel operator; PermissionDenied otherwise.
[[nodiscard]] std::expected<std::optional<OperatorChannelSnapshot>, ChannelMembershipError>
snapshot_channel_for_operator(const ChannelRegistry& registry, std::string_view user, std::uint64_t level,
                              std::string_view channel);

struct ChannelSettingsSnapshot {
  std::uint64_t min_level = 0;
  std::string name;
  std::string topic;
  std::vector<std::string> operators;
  std::vector<std::string> voices;
  std::vector<std::string> bans;
  std::uint64_t mode = 0;
  std::uint16_t member_limit = 0;
  bool locally_registered = false;
  std::optional<protocol::ChangeOrder> topic_order;
  ChannelModeOrders mode_orders;
  std::optional<protocol::ChangeOrder> limit_order;
  std::optional<protocol::ChangeOrder> level_order;
};

[[nodiscard]] std::expected<std::optional<ChannelSettingsSnapshot>, ChannelMembershipError>
snapshot_channel_settings(const ChannelRegistry& registry, std::string_view channel);

// The channel-operator test on a snapshot: from Moderator up the level must reach the channel's;
// below it the folded name must be on the operator list.
bool counts_as_channel_operator(const ChannelSettingsSnapshot& settings, std::string_view name, std::uint64_t level);

struct ChannelSpeakPolicy {
  std::uint64_t min_level = 0;
  std::string name;
  std::vector<std::string> voices;
  bool locally_registered = false;
  bool moderated = false;
  bool is_operator = false;
};

[[nodiscard]] std::expected<std::optional<ChannelSpeakPolicy>, ChannelMembershipError>
snapshot_channel_speak_policy(const ChannelRegistry& registry, std::string_view user, std::uint64_t level,
                              std::string_view channel);

// The name a command naming `typed` (decoded) means, resolved as a join resolves it: `typed`
// when a channel of that name exists, else its "#" form (hash_prefixed_channel_name) when a
// channel of that name exists; none when the name stays as typed.
[[nodiscard]] std::expected<std::optional<std::string>, ChannelMembershipError> channel_meant_by(
    const ChannelRegistry& registry, std::string_view typed, bool prefix_hash);

// The display name when the session is a member.
[[nodiscard]] std::expected<std::optional<std::string>, ChannelMembershipError> read_channel_string_if_member(
    const ChannelRegistry& registry, const SessionHandle& session, std::string_view channel);

// The member's MOTD frames (824 from "Server", in its encoding) when the session is a member.
[[nodiscard]] std::expected<std::optional<std::vector<protocol::Bytes>>, ChannelMembershipError>
render_channel_motd_for_member(const ChannelRegistry& registry, const SessionHandle& session,
                               std::string_view channel);

// The name of a user (member or not) as shown in the channel; in an anonymous channel it may
// record a nick number. The name itself when the channel is missing.
[[nodiscard]] std::expected<std::string, ChannelMembershipError> user_display_name_in_channel(
    const ChannelRegistry& registry, std::string_view channel, std::string_view user, std::uint64_t level);

// The name of a member as shown in the channel; in an anonymous channel without an alias for
// the name, the bare anonymous label.
[[nodiscard]] std::expected<std::string, ChannelMembershipError> member_display_name_in_channel(
    const ChannelRegistry& registry, std::string_view channel, std::string_view user);

// The notices of a changed minimum level, member limit or topic for every member of the channel
// (CHANNEL_LEVEL, CHANNEL_LIMIT_WALLOP, CHANNEL_TOPIC as 403 from "Server"), pending delivery;
// a cloaked actor is "Operator" to members below Moderator in the level and limit notices, the
// topic notice names the actor with its level name. A member who cannot be shown the text is
// skipped; a missing channel gives no notices.
[[nodiscard]] std::expected<channel_notifications::PendingChannelNotifications, ChannelMembershipError>
build_channel_level_notices(const ChannelRegistry& registry, std::string_view channel, std::string_view actor,
                            bool actor_cloaked, std::string_view level);
[[nodiscard]] std::expected<channel_notifications::PendingChannelNotifications, ChannelMembershipError>
build_channel_limit_notices(const ChannelRegistry& registry, std::string_view channel, std::string_view actor,
                            bool actor_cloaked, std::uint16_t limit);
[[nodiscard]] std::expected<channel_notifications::PendingChannelNotifications, ChannelMembershipError>
build_channel_topic_notices(const ChannelRegistry& registry, std::string_view channel, std::string_view actor,
                            std::string_view actor_level, std::string_view topic);

}  // namespace korvane::channel_membership
