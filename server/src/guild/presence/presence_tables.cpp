#include "guild/presence/presence_tables.hpp"

#include <vector>

#include "commands/user_lookup/reserved_nicknames.hpp"
#include "name_key.hpp"

namespace korvane::guild::presence_tables {

GuildRemoteUser expand(const CompactUser& user) {
  const PeerEntry& entry = *user.owner;
  GuildRemoteUser out;
  out.peer = entry.peer;
  out.nick = entry.names.text(user.nick);
  out.client = entry.names.text(user.client);
  if (user.has_display) out.display_name = entry.names.text(user.display);
  if (user.has_alias) out.alias = alias_of(user).text();
  out.login_time = user.login_time;
  if (user.in_channels) {
    if (auto joined = entry.channels.find(&user); joined != entry.channels.end()) out.channels = joined->second;
  }
  out.shared_files = user.shared_files;
  out.flags = user.flags;
  out.level = user.level;
  out.speed = user.speed;
  return out;
}

CompactUser* peer_user_by_key(const Data& data, const PeerEntry& entry, const KeyProbe& probe) {
  if (auto shown = data.display_index.find(probe); shown != data.display_index.end()) {
    CompactUser& user = data.user(*shown);
    if (user.filed_bare && user.owner == &entry) return &user;
  }
  auto found = entry.users.find(probe);
  return found == entry.users.end() ? nullptr : &data.user(*found);
}

CompactUser* find_nick(const Data& data, const PeerEntry& entry, std::string_view nick) {
  const std::string key = encoding::lowercase_chars(nick);
  return peer_user_by_key(data, entry, data.probe(key));
}

CompactUser* peer_user_of(const Data& data, const std::string& peer, std::uint64_t generation, std::string_view nick) {
  auto found = data.peers.find(peer);
  if (found == data.peers.end() || found->second.generation != generation) return nullptr;
  return find_nick(data, found->second, nick);
}

std::optional<std::pair<const PeerEntry*, std::string_view>> qualified_peer(const Data& data,
                                                                            std::string_view name) {
  std::vector<user_lookup::GuildPeerName> names;
  std::vector<const PeerEntry*> entries;
  names.reserve(data.peers.size());
  entries.reserve(data.peers.size());
  for (const auto& [key, peer] : data.peers) {
    names.push_back(user_lookup::GuildPeerName{peer.server_name, peer.abbreviation});
    entries.push_back(&peer);
  }
  auto split = user_lookup::split_guild_suffixed_nick(names, name);
  if (!split) return std::nullopt;
  const auto index = static_cast<std::size_t>(split->peer - names.data());
  return std::pair(entries[index], name.substr(0, split->open_paren));
}

const CompactUser* find_user(const Data& data, std::string_view name) {
  const std::string key = encoding::lowercase_chars(name);
  const KeyProbe probe = data.probe(key);
  if (const CompactUser* user = indexed_user(data, data.display_index, probe)) return user;
  if (const CompactUser* user = indexed_user(data, data.alias_index, probe)) return user;
  auto qualified = qualified_peer(data, name);
  if (!qualified) return nullptr;
  return find_nick(data, *qualified->first, qualified->second);
}

}  // namespace korvane::guild::presence_tables
