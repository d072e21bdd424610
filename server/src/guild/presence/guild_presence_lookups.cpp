#include <string>
#include <vector>

#include "guild/presence/guild_presence_directory.hpp"
#include "guild/presence/presence_tables.hpp"
#include "guild/wire/guild_fields.hpp"
#include "name_key.hpp"

// The directory's look-ups: each hands out copies built from the records it finds.
namespace korvane::guild {

using presence_tables::CompactUser;
using presence_tables::Data;
using presence_tables::expand;
using presence_tables::find_user;
using presence_tables::indexed_user;
using presence_tables::name_of;
using presence_tables::peer_user_of;
using presence_tables::qualified_peer;

PresenceResult<std::optional<GuildRemoteUser>> GuildPresenceDirectory::find_guild_user(std::string_view name) const {
  return state_->with([&](const Data& data) -> std::optional<GuildRemoteUser> {
    if (const CompactUser* user = find_user(data, name)) return expand(*user);
    return std::nullopt;
  });
}

PresenceResult<std::optional<GuildRemoteUser>> GuildPresenceDirectory::find_guild_user_by_alias(
    std::string_view name) const {
  return state_->with([&](const Data& data) -> std::optional<GuildRemoteUser> {
    const std::string key = encoding::lowercase_chars(name);
    if (const CompactUser* user = indexed_user(data, data.alias_index, data.probe(key))) return expand(*user);
    return std::nullopt;
  });
}

PresenceResult<std::optional<GuildTarget>> GuildPresenceDirectory::resolve_guild_target(std::string_view name) const {
  return state_->with([&](const Data& data) -> std::optional<GuildTarget> {
    if (const CompactUser* user = find_user(data, name)) {
      return GuildTarget{user->owner->peer, std::string(name_of(*user, &CompactUser::nick))};
    }
    auto qualified = qualified_peer(data, name);
    if (!qualified || !is_valid_guild_token(qualified->second)) return std::nullopt;
    return GuildTarget{qualified->first->peer, std::string(qualified->second)};
  });
}

NameUse GuildPresenceDirectory::display_name_in_use(std::string_view name_key) const {
  auto used = state_->with([&](const Data& data) { return data.display_index.contains(data.probe(name_key)); });
  if (!used) return NameUse::Poisoned;
  return *used ? NameUse::InUse : NameUse::Free;
}

NameUse GuildPresenceDirectory::alias_in_use(std::string_view name_key) const {
  auto used = state_->with([&](const Data& data) { return data.alias_index.contains(data.probe(name_key)); });
  if (!used) return NameUse::Poisoned;
  return *used ? NameUse::InUse : NameUse::Free;
}

PresenceResult<std::optional<GuildRemoteUser>> GuildPresenceDirectory::find_peer_user(const std::string& peer,
                                                                                     std::uint64_t generation,
                                                                                     std::string_view nick) const {
  return state_->with([&](const Data& data) -> std::optional<GuildRemoteUser> {
    if (const CompactUser* user = peer_user_of(data, peer, generation, nick)) return expand(*user);
    return std::nullopt;
  });
}

PresenceResult<bool> GuildPresenceDirectory::holds_peer_user(const std::string& peer, std::uint64_t generation,
                                                            std::string_view nick) const {
  return state_->with([&](const Data& data) { return peer_user_of(data, peer, generation, nick) != nullptr; });
}

PresenceResult<bool> GuildPresenceDirectory::holds_login(const std::string& peer, std::uint64_t generation,
                                                        std::string_view nick, std::int64_t login_time) const {
  return state_->with([&](const Data& data) {
    const CompactUser* user = peer_user_of(data, peer, generation, nick);
    return user != nullptr && name_of(*user, &CompactUser::nick) == nick && user->login_time == login_time;
  });
}

PresenceResult<std::vector<GuildRemoteUser>> GuildPresenceDirectory::guild_users_of_peer(const std::string& peer) const {
  return state_->with([&](const Data& data) {
    std::vector<GuildRemoteUser> users;
    auto found = data.peers.find(peer);
    if (found == data.peers.end()) return users;
    presence_tables::for_each_peer_user(data, found->second,
                                        [&](const CompactUser& user) { users.push_back(expand(user)); });
    return users;
  });
}

PresenceResult<std::uint64_t> GuildPresenceDirectory::count_peer_users(const std::string& peer) const {
  return state_->with([&](const Data& data) {
    auto found = data.peers.find(peer);
    return found == data.peers.end() ? std::uint64_t{0} : found->second.user_count;
  });
}

PresenceResult<std::uint64_t> GuildPresenceDirectory::sum_peer_shared_files(const std::string& peer) const {
  return state_->with([&](const Data& data) {
    auto found = data.peers.find(peer);
    return found == data.peers.end() ? std::uint64_t{0} : found->second.shared_files;
  });
}

PresenceResult<std::vector<GuildRemoteUser>> GuildPresenceDirectory::all_guild_users() const {
  return state_->with([&](const Data& data) {
    std::vector<GuildRemoteUser> users;
    presence_tables::for_each_user(data, [&](const CompactUser& user) { users.push_back(expand(user)); });
    return users;
  });
}

PresenceResult<std::vector<GuildRemoteUser>> GuildPresenceDirectory::guild_channel_members(
    std::string_view channel_key) const {
  return state_->with([&](const Data& data) {
    std::vector<GuildRemoteUser> users;
    const std::string key(channel_key);
    presence_tables::for_each_user(data, [&](const CompactUser& user) {
      if (!user.in_channels) return;
      const auto& channels = user.owner->channels;
      auto joined = channels.find(&user);
      if (joined != channels.end() && joined->second.contains(key)) users.push_back(expand(user));
    });
    return users;
  });
}

}  // namespace korvane::guild
