#include "state/channels/list/channel_removal.hpp"

#include "state/channels/list/list_write_lock.hpp"

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "state/channels/membership/registry/registered_projection.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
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

// The channel as it stands and the actor's right to remove it: NoSuchChannel and
// PermissionDenied end the removal; Removed (not done yet) lets it go on.
constexpr std::uint64_t kLevelOpenToLinkedDrops = 5;

bool may_remove(RemovalStanding standing, bool drop, std::uint64_t actor_level, std::uint64_t channel_level) {
  if (standing == RemovalStanding::LocalUser) return actor_level >= channel_level;
  return channel_level < actor_level || (drop && channel_level == kLevelOpenToLinkedDrops);
}

std::expected<ChannelRemoval, ChannelMembershipError> check_removal(const ChannelListService& service,
                                                                    std::uint64_t actor_level,
                                                                    std::string_view channel,
                                                                    RemovalStanding standing, bool drop) {
  auto settings = channel_membership::snapshot_channel_settings(service.registry, channel);
  if (!settings && settings.error() == ChannelMembershipError::InvalidChannel) return ChannelRemoval{};
  if (!settings) return std::unexpected(settings.error());
  if (!*settings) return ChannelRemoval{};
  ChannelRemoval removal;
  removal.settings = std::move(**settings);
  removal.status = may_remove(standing, drop, actor_level, removal.settings->min_level)
                       ? ChannelRemovalStatus::Removed
                       : ChannelRemovalStatus::PermissionDenied;
  return removal;
}

template <class Work>
std::expected<ChannelRemoval, ChannelMembershipError> with_removal_lock(const ChannelListService& service,
                                                                       Work&& work) {
  return with_list_write_lock(service, ChannelMembershipError::LockPoisoned, work);
}

std::expected<ChannelRemoval, ChannelMembershipError> remove_channel(
    const ChannelListService& service, std::uint64_t actor_level, std::string_view channel,
    session_registry::SessionRegistry* sessions, remote_user_directory::RemoteUserDirectory* remote_users,
    const RemovalLineWriter& write_line, bool drop, RemovalStanding standing) {
  // A drop writes the store first, holding no session lock: a failed write leaves everything
  // as it was, and logouts and joins never wait behind the disk.
  std::optional<ChannelRemoval> checked;
  std::optional<channel::RegisteredChannelList> stored;
  if (drop) {
    auto deleted = with_removal_lock(service, [&]() -> std::expected<ChannelRemoval, ChannelMembershipError> {
      auto removal = check_removal(service, actor_level, channel, standing, drop);
      if (!removal || removal->status != ChannelRemovalStatus::Removed) return removal;
      if (removal->settings->locally_registered) {
        auto list = delete_stored_channel(service, removal->settings->name);
        if (!list) return std::unexpected(list.error());
        stored = std::move(*list);
      }
      return removal;
    });
    if (!deleted || deleted->status != ChannelRemovalStatus::Removed) return deleted;
    checked = std::move(*deleted);
  }
  const auto take_members_out = [&] {
    return with_removal_lock(service, [&]() -> std::expected<ChannelRemoval, ChannelMembershipError> {
      ChannelRemoval removal;
      if (checked) {
        removal = std::move(*checked);
      } else {
        auto fresh = check_removal(service, actor_level, channel, standing, drop);
        if (!fresh || fresh->status != ChannelRemovalStatus::Removed) return fresh;
        removal = std::move(*fresh);
      }
      auto removed = channel_membership::clear_or_drop_channel(service.registry, removal.settings->name, drop);
      if (!removed && removed.error() == ChannelMembershipError::InvalidChannel) {
        // Gone meanwhile: a clear finds nothing to do; a drop has deleted its row all the same.
        if (!drop) return ChannelRemoval{};
        removal.removed.channel = removal.settings->name;
      } else if (!removed) {
        return std::unexpected(removed.error());
      } else {
        removal.removed = std::move(*removed);
      }
      if (stored) {
        if (auto applied = channel_membership::apply_registered_channels(service.registry, *stored); !applied) {
          return std::unexpected(applied.error());
        }
      }
      return removal;
    });
  };
  std::expected<ChannelRemoval, ChannelMembershipError> done;
  if (sessions != nullptr) {
    auto lifecycle = sessions->lock_lifecycle();
    if (!lifecycle) return std::unexpected(ChannelMembershipError::LockPoisoned);
    done = take_members_out();
  } else {
    done = take_members_out();
  }
  if (done && done->status == ChannelRemovalStatus::Removed && remote_users != nullptr) {
    if (auto linked = remote_users->collect_remote_channel_members(done->removed.channel)) {
      for (const auto& user : *linked) done->linked_departed.push_back(user.nickname);
    }
  }
  if (done && done->status == ChannelRemovalStatus::Removed && remote_users != nullptr &&
      !remote_users->forget_remote_channel(done->removed.channel)) {
    write_removal_line(write_line, drop ? "KORVANE_CHANNEL_DROP_DEGRADED remote-projection"
                                        : "KORVANE_CHANNEL_CLEAR_DEGRADED remote-projection");
  }
  return done;
}

}  // namespace

std::expected<ChannelRemoval, ChannelMembershipError> clear_channel(
    const ChannelListService& service, std::uint64_t actor_level, std::string_view channel,
    session_registry::SessionRegistry* sessions, remote_user_directory::RemoteUserDirectory* remote_users,
    const RemovalLineWriter& write_line, RemovalStanding standing) {
  return remove_channel(service, actor_level, channel, sessions, remote_users, write_line, false, standing);
}

std::expected<ChannelRemoval, ChannelMembershipError> drop_channel(
    const ChannelListService& service, std::uint64_t actor_level, std::string_view channel,
    session_registry::SessionRegistry* sessions, remote_user_directory::RemoteUserDirectory* remote_users,
    const RemovalLineWriter& write_line, RemovalStanding standing) {
  return remove_channel(service, actor_level, channel, sessions, remote_users, write_line, true, standing);
}

void deliver_removal_notices(channel_membership::ClearOutcome& removed, std::string_view command_word,
                             const RemovalLineWriter& write_line) {
  if (removed.skipped != 0) {
    write_removal_line(write_line, "KORVANE_CHANNEL_TEXT_ENCODING_SKIPPED command=" + std::string(command_word) +
                                       " recipients=" + std::to_string(removed.skipped));
  }
  channel_notifications::PendingChannelNotifications notices(std::move(removed.notices));
  channel_notifications::flush_membership_notices(notices);
}

}  // namespace korvane::channel_list
