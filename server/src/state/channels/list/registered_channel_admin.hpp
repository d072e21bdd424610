#pragma once
// The administrator's changes to the registered channels: create or change one, remove one, set
// one's message of the day. Each holds the channel-list write lock from its read of the stored
// list to the end of the projection, replaces the whole list under the revision it read and
// projects the stored result into the registry, so the live channels follow at once. A stored
// channel whose name is not a valid channel name is never matched and is carried along
// unchanged. Everything here blocks: run it on the blocking pool.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/store/registered_channel.hpp"

namespace korvane::channel_list {

enum class RegisteredChannelAdminError : std::uint8_t {
  InvalidChannel,
  ChannelExists,
  ChannelNotFound,
  TooManyChannels,
  RevisionConflict,
  Unavailable,
};
// "invalid channel", "channel exists", "channel not found", "too many channels", "channel
// revision conflict", "channel storage unavailable".
std::string_view registered_channel_admin_error_text(RegisteredChannelAdminError error);

// What the administrator's form carries for one registered channel.
struct AdminChannelSettings {
  std::string name;
  std::string topic;
  bool is_private = false;
  std::uint8_t min_level = 1;
  std::uint16_t member_limit = 100;
  bool anonymous = false;
};

// create: a new channel at the end of the list (default topic and message of the day when
// empty); otherwise the stored channel of that name takes the form's topic, privacy, level, limit
// and anonymity and keeps its spelling, lists, modes, message of the day and anonymous label.
// The saved channel's name as stored.
[[nodiscard]] std::expected<std::string, RegisteredChannelAdminError> save_registered_channel(
    const ChannelListService& service, const AdminChannelSettings& form, bool create);

// The removed channel's name as it was stored.
[[nodiscard]] std::expected<std::string, RegisteredChannelAdminError> delete_registered_channel(
    const ChannelListService& service, std::string_view name);

// InvalidChannel (bad name or none registered), LockPoisoned, Storage, or the projection's error.
[[nodiscard]] std::expected<std::string, channel_membership::ChannelMembershipError> set_registered_channel_motd(
    const ChannelListService& service, std::string_view name, std::string motd);

// Replaces the stored list under the revision read and projects the stored result. Callers hold
// the write lock.
[[nodiscard]] std::expected<void, RegisteredChannelAdminError> replace_registered_channels_and_project(
    const ChannelListService& service, std::uint64_t revision, std::vector<channel::RegisteredChannel> channels);

}  // namespace korvane::channel_list
