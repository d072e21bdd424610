#pragma once
// The registry reads of command execution, the channel list, the link-sync hook, the operator
// commands and the console bridge: counts, the revision, the whole channel list, a session's
// channels, which names exist, the console's member list, and the member rows they are built
// from. Each takes the registry lock once and copies out; none changes the registry.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/channels/membership/registry/channel_registry.hpp"

namespace korvane::channel_membership {

struct ChannelMemberRow {
  std::uint8_t level = 0;
  std::string nickname;
  std::string display_nick;  // the alias in an anonymous channel
  bool is_operator = false;  // Leech and User only
  bool voiced = false;       // Leech and User in a moderated channel with voices
  friend bool operator==(const ChannelMemberRow&, const ChannelMemberRow&) = default;
};

struct ChannelListRow {
  std::uint64_t serial = 0;
  std::uint64_t min_level = 0;
  std::string name;
  std::string topic;
  std::uint64_t member_total = 0;  // channel_population
  std::vector<ChannelMemberRow> members;
  std::vector<std::string> operators;
  std::vector<std::string> voices;
  std::uint64_t mode = 0;
  std::optional<std::string> anonymous_label;  // anonymous channels only
  std::uint16_t member_limit = 0;
  bool registered = false;
  bool is_private = false;
};

// What the channel list reply needs of a channel: the fields of ChannelListRow without the
// member rows and name lists.
struct ChannelListEntry {
  std::uint64_t serial = 0;
  std::uint64_t min_level = 0;
  std::string name;
  std::string topic;
  std::uint64_t member_total = 0;
  bool is_private = false;
  bool registered = false;
  std::uint16_t member_limit = 0;
};

struct ConsoleMemberRow {
  std::string nickname;
  std::optional<std::uint64_t> share_count;  // absent in an anonymous channel
  bool cloaked = false;
  std::uint8_t link_speed = 0;
  friend bool operator==(const ConsoleMemberRow&, const ConsoleMemberRow&) = default;
};

// What build_session_member_rows reads of a session registry snapshot entry.
struct SessionMemberSource {
  std::string nickname;
  std::uint64_t level = 0;
  std::uint64_t share_count = 0;
  std::uint32_t flag_word = 0;
  std::uint8_t link_speed = 0;
};

struct SessionMemberRow {
  std::string name;  // as shown in the channel
  std::uint64_t share_count = 0;
  bool flag = false;  // the bit of value 2 of the flag word
  std::uint8_t link_speed = 0;
  friend bool operator==(const SessionMemberRow&, const SessionMemberRow&) = default;
};

[[nodiscard]] std::expected<std::uint64_t, ChannelMembershipError> count_channels(const ChannelRegistry& registry);
[[nodiscard]] std::expected<std::uint64_t, ChannelMembershipError> read_channel_registry_revision(
    const ChannelRegistry& registry);

// Every channel (private, anonymous, empty registered and linked ones included), sorted by
// serial; Storage when a member total overflows.
[[nodiscard]] std::expected<std::vector<ChannelListRow>, ChannelMembershipError> snapshot_channel_list(
    const ChannelRegistry& registry);

// The same channels with only what the channel list reply shows, so that the lock is held for
// as short a time as the list allows.
[[nodiscard]] std::expected<std::vector<ChannelListEntry>, ChannelMembershipError> snapshot_channel_list_entries(
    const ChannelRegistry& registry);

// The display names of the session's channels in byte order; empty for an unknown session or a
// poisoned lock.
std::vector<std::string> list_session_channel_names(const ChannelRegistry& registry, const SessionHandle& session);

// The same in creation order; StaleSession for a session that was never registered.
[[nodiscard]] std::expected<std::vector<std::string>, ChannelMembershipError>
list_session_channels_in_creation_order(const ChannelRegistry& registry, const SessionHandle& session);

// The display names of the channels among `names` that exist, in creation order; names that
// are no channel names are ignored.
[[nodiscard]] std::expected<std::vector<std::string>, ChannelMembershipError> select_existing_channel_names(
    const ChannelRegistry& registry, std::span<const std::string> names);

// The local members by nickname bytes; cloaked ones only for a viewer of level 2 or more.
// InvalidChannel for a bad name or an unknown channel.
[[nodiscard]] std::expected<std::vector<ConsoleMemberRow>, ChannelMembershipError>
snapshot_channel_members_for_console(const ChannelRegistry& registry, std::string_view channel,
                                     std::uint64_t viewer_level);

// One record's members in join order (under the caller's lock).
std::vector<ChannelMemberRow> build_channel_member_rows(const ChannelRecord& record, bool anonymous_leech_identity);

// One row per entry, in input order, with the name as shown in the channel.
std::vector<SessionMemberRow> build_session_member_rows(const ChannelRegistry& registry, std::string_view channel,
                                                        std::span<const SessionMemberSource> entries);

}  // namespace korvane::channel_membership
