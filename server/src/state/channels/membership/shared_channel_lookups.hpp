#pragma once
// The lookups through which the guild federation sees this server's channels: a channel by
// name as the guild may share it, the list of shareable channels, and one channel's name, topic
// and members copied for a new guild peer. A private or anonymous channel is never shared: it is
// answered as absent and left out of the list. Each takes the registry lock once and copies.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/channels/membership/registry/channel_registry.hpp"

namespace korvane::channel_membership {

struct SharedChannelName {
  std::string key;   // the channel key
  std::string name;  // the name the registry keeps
  friend bool operator==(const SharedChannelName&, const SharedChannelName&) = default;
};

// Absent for a bad name, a missing channel or one excluded from sharing; LockPoisoned alone fails.
[[nodiscard]] std::expected<std::optional<SharedChannelName>, ChannelMembershipError> find_channel_by_name(
    const ChannelRegistry& registry, std::string_view channel);

struct SharedChannelMember {
  std::string nickname;
  std::uint64_t share_count = 0;  // 0 for every member of an anonymous channel
  std::uint8_t link_speed = 0;
  friend bool operator==(const SharedChannelMember&, const SharedChannelMember&) = default;
};

struct SharedChannelView {
  std::string key;
  std::string name;
  std::string topic;
  std::vector<SharedChannelMember> members;  // in join order, without the console user
};

// The shareable channels in key order, without their members.
[[nodiscard]] std::expected<std::vector<SharedChannelView>, ChannelMembershipError> list_shared_channels(
    const ChannelRegistry& registry);

// One channel with its members, whatever its flags; InvalidChannel for a bad name.
[[nodiscard]] std::expected<std::optional<SharedChannelView>, ChannelMembershipError> snapshot_channel_for_guild(
    const ChannelRegistry& registry, std::string_view channel);

}  // namespace korvane::channel_membership
