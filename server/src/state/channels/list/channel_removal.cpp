#include "state/channels/list/channel_removal.hpp"

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "state/channels/membership/registered_projection.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/channel_store.hpp"

namespace korvane::channel_list {
namespace {

using channel_membership::ChannelMembershipError;

void write_removal_line(const RemovalLineWriter& write_line, std::string_view line) {
  if (write_line) {
    write_line(line);
  } else {
    std::cerr << line << '\n';
  }
}

// The stored list without the channel of that key, replaced under the revision read.
std::expected<channel::RegisteredChannelList, ChannelMembershipError> delete_stored_channel(
    const ChannelListService& service, std::string_view name) {
  auto list = channel::load_registered_channels(service.database);
  if (!list) return std::unexpected(ChannelMembershipError::Storage);
  const auto key = channel::channel_key(name);
  std::vector<channel::RegisteredChannel> kept;
  kept.reserve(list->channels.size());
  for (auto& stored : list->channels) {
    if (channel::channel_key(stored.name) != key) kept.push_back(std::move(stored));
  }
  auto replaced = channel::replace_registered_channels(service.database, list->revision, kept);
  if (!replaced) return std::unexpected(ChannelMembershipError::Storage);
  return std::move(*replaced);
}

std::expected<ChannelRemoval, ChannelMembershipError> remove_channel(
    const ChannelListService& service, std::uint64_t actor_level, std::string_view channel,
    remote_user_directory::RemoteUserDirectory* remote_users, const RemovalLineWriter& write_line, bool drop) {
  auto done = service.write_lock->with([&](std::monostate&) -> std::expected<ChannelRemoval, ChannelMembershipError> {
    auto settings = channel_membership::snapshot_channel_settings(service.registry, channel);
    if (!settings && settings.error() == ChannelMembershipError::InvalidChannel) return ChannelRemoval{};
    if (!settings) return std::unexpected(settings.error());
    if (!*settings) return ChannelRemoval{};
    ChannelRemoval removal;
    removal.settings = std::move(**settings);
    if (actor_level < removal.settings->min_level) {
      removal.status = ChannelRemovalStatus::PermissionDenied;
      return removal;
    }
    std::optional<channel::RegisteredChannelList> stored;
    if (drop && removal.settings->locally_registered) {
      auto deleted = delete_stored_channel(service, removal.settings->name);
      if (!deleted) return std::unexpected(deleted.error());
      stored = std::move(*deleted);
    }
    auto removed = channel_membership::clear_or_drop_channel(service.registry, removal.settings->name, drop);
    if (!removed && removed.error() == ChannelMembershipError::InvalidChannel) return ChannelRemoval{};
    if (!removed) return std::unexpected(removed.error());
    removal.removed = std::move(*removed);
    removal.status = ChannelRemovalStatus::Removed;
    if (stored) {
      if (auto applied = channel_membership::apply_registered_channels(service.registry, *stored); !applied) {
        return std::unexpected(applied.error());
      }
    }
    return removal;
  });
  if (!done) return std::unexpected(ChannelMembershipError::LockPoisoned);
  if (done->has_value() && (*done)->status == ChannelRemovalStatus::Removed && remote_users != nullptr &&
      !remote_users->forget_remote_channel((*done)->removed.channel)) {
    write_removal_line(write_line, drop ? "KORVANE_CHANNEL_DROP_DEGRADED remote-projection"
                                        : "KORVANE_CHANNEL_CLEAR_DEGRADED remote-projection");
  }
  return std::move(*done);
}

}  // namespace

std::expected<ChannelRemoval, ChannelMembershipError> clear_channel(
    const ChannelListService& service, std::uint64_t actor_level, std::string_view channel,
    remote_user_directory::RemoteUserDirectory* remote_users, const RemovalLineWriter& write_line) {
  return remove_channel(service, actor_level, channel, remote_users, write_line, false);
}

std::expected<ChannelRemoval, ChannelMembershipError> drop_channel(
    const ChannelListService& service, std::uint64_t actor_level, std::string_view channel,
    remote_user_directory::RemoteUserDirectory* remote_users, const RemovalLineWriter& write_line) {
  return remove_channel(service, actor_level, channel, remote_users, write_line, true);
}

}  // namespace korvane::channel_list
