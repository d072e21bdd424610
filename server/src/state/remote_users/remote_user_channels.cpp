// The channels remote users are members of, as their links announce joins and departures.

#include <algorithm>

#include "state/channels/membership/inbound_channel_keys.hpp"
#include "state/remote_users/directory_tables.hpp"

namespace korvane::remote_user_directory {

namespace {

bool same_channel(std::string_view stored, const std::string& key) {
  auto stored_key = channel_membership::channel_key(stored);
  return stored_key && *stored_key == key;
}

}  // namespace

MembershipChange RemoteUserDirectory::add_remote_user_channel(LinkId link, std::string_view nickname,
                                                              std::string_view channel) {
  const auto key = fold(nickname);
  const auto channel_key = channel_membership::channel_key(channel);
  if (!channel_key) return MembershipChange::Rejected;
  auto result = with_tables([&](Tables& t) {
    auto owner = t.owners.find(key);
    if (owner == t.owners.end()) return MembershipChange::Unchanged;
    if (owner->second.link != link) return MembershipChange::OwnerMismatch;
    auto& membership = t.memberships.try_emplace(key, Membership{{}, link}).first->second;
    if (membership.link != link) return MembershipChange::OwnerMismatch;
    for (const auto& stored : membership.channels) {
      if (same_channel(stored, *channel_key)) return MembershipChange::Unchanged;
    }
    membership.channels.emplace_back(channel);
    t.index_add(key, channel);
    t.revision += 1;
    return MembershipChange::Changed;
  });
  return result ? *result : MembershipChange::Rejected;
}

MembershipChange RemoteUserDirectory::drop_remote_user_channel(LinkId link, std::string_view nickname,
                                                               std::string_view channel) {
  const auto key = fold(nickname);
  const auto channel_key = channel_membership::channel_key(channel);
  if (!channel_key) return MembershipChange::Rejected;
  auto result = with_tables([&](Tables& t) {
    auto owner = t.owners.find(key);
    if (owner == t.owners.end()) return MembershipChange::Unchanged;
    if (owner->second.link != link) return MembershipChange::OwnerMismatch;
    auto membership = t.memberships.find(key);
    if (membership == t.memberships.end()) return MembershipChange::Unchanged;
    if (membership->second.link != link) return MembershipChange::OwnerMismatch;
    auto& channels = membership->second.channels;
    const auto kept = std::stable_partition(channels.begin(), channels.end(),
                                            [&](const std::string& stored) { return !same_channel(stored, *channel_key); });
    if (kept == channels.end()) return MembershipChange::Unchanged;
    for (auto it = kept; it != channels.end(); ++it) t.index_remove(key, *it);
    channels.erase(kept, channels.end());
    t.revision += 1;
    return MembershipChange::Changed;
  });
  return result ? *result : MembershipChange::Rejected;
}

bool RemoteUserDirectory::forget_remote_channel(std::string_view channel) {
  const auto channel_key = channel_membership::channel_key(channel);
  if (!channel_key) return false;
  auto result = with_tables([&](Tables& t) {
    auto members = t.channel_index.find(*channel_key);
    if (members == t.channel_index.end()) return;
    for (const auto& [key, count] : members->second) {
      auto membership = t.memberships.find(key);
      if (membership == t.memberships.end()) continue;
      std::erase_if(membership->second.channels,
                    [&](const std::string& stored) { return same_channel(stored, *channel_key); });
    }
    t.channel_index.erase(members);
    t.revision += 1;
  });
  return result.has_value();
}

DirectoryResult<std::vector<std::string>> RemoteUserDirectory::remote_user_channels(std::string_view nickname) const {
  const auto key = fold(nickname);
  return lift(with_tables([&](Tables& t) -> std::vector<std::string> {
    auto owner = t.owners.find(key);
    if (owner == t.owners.end()) return {};
    return t.channels_of(key, owner->second.link);
  }));
}

DirectoryResult<std::optional<std::pair<RemoteUser, std::vector<std::string>>>>
RemoteUserDirectory::lookup_remote_user_channels(std::string_view nickname) const {
  const auto key = fold(nickname);
  return lift(with_tables([&](Tables& t) -> std::optional<std::pair<RemoteUser, std::vector<std::string>>> {
    auto owner = t.owners.find(key);
    if (owner == t.owners.end()) return std::nullopt;
    auto user = t.users.find(key);
    if (user == t.users.end() || user->second.link != owner->second.link) return std::nullopt;
    return std::pair{clone_remote_user(user->second), t.channels_of(key, owner->second.link)};
  }));
}

DirectoryResult<std::vector<RemoteUser>> RemoteUserDirectory::collect_remote_channel_members(
    std::string_view channel) const {
  const auto lowered = encoding::ascii_lowercase(channel);
  return lift(with_tables([&](Tables& t) {
    std::vector<RemoteUser> members;
    auto index = t.channel_index.find(lowered);
    if (index == t.channel_index.end()) return members;
    // The order of a walk over the per-link lists: link ascending, then recording order.
    std::vector<std::tuple<LinkId, std::uint64_t, const std::string*>> found;
    found.reserve(index->second.size());
    for (const auto& [key, count] : index->second) {
      auto owner = t.owners.find(key);
      if (owner != t.owners.end()) found.emplace_back(owner->second.link, owner->second.sequence, &key);
    }
    std::sort(found.begin(), found.end());
    members.reserve(found.size());
    for (const auto& [link, sequence, key] : found) {
      if (auto user = t.users.find(*key); user != t.users.end()) members.push_back(clone_remote_user(user->second));
    }
    return members;
  }));
}

}  // namespace korvane::remote_user_directory
