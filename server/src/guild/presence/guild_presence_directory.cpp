#include "guild/presence/guild_presence_directory.hpp"

#include <algorithm>
#include <unordered_map>

#include <boost/unordered/unordered_flat_map.hpp>

#include "base/lock_rank/lock_rank.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "guild/wire/guild_fields.hpp"
#include "name_key.hpp"
#include "rt/sync/sync.hpp"
#include "state/remote_users/keyed_hash.hpp"

namespace korvane::guild {
namespace {

using remote_user_directory::KeyedStringHash;

// A table key with its keyed hash, computed once: a name is hashed when it is first looked up
// and never again, neither for the other tables it is checked against nor when a table grows.
struct HashedKey {
  std::string text;
  std::size_t hash = 0;
};
// A look-up by a key's text and its hash, without a copy of the text.
struct KeyProbe {
  std::string_view text;
  std::size_t hash = 0;
};

struct StoredHash {
  using is_transparent = void;
  using is_avalanching = void;  // SipHash mixes every bit already
  std::size_t operator()(const HashedKey& key) const { return key.hash; }
  std::size_t operator()(const KeyProbe& key) const { return key.hash; }
};

struct SameKeyText {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return a.hash == b.hash && std::string_view(a.text) == std::string_view(b.text);
  }
};

// Open-addressing tables for the users and the name indexes: a look-up touches one group of
// slots instead of a chain of separately allocated nodes. The records themselves are allocated
// one by one, so that a table's growth moves only pointers and an index can point at a record:
// every removal of a record takes out the index entries that point at it first.
template <class Value>
using FlatTable = boost::unordered_flat_map<HashedKey, Value, StoredHash, SameKeyText>;

struct PeerPresence {
  std::string server_name;
  std::optional<std::string> abbreviation;
  std::string server_key;        // server_name folded
  std::string abbreviation_key;  // the abbreviation folded, when there is one
  FlatTable<std::unique_ptr<GuildRemoteUser>> users;  // by folded nick; never null
  std::uint64_t generation = 0;
};

using IndexMap = FlatTable<GuildRemoteUser*>;

struct Data {
  std::unordered_map<std::string, PeerPresence, KeyedStringHash> peers;
  IndexMap display_index;
  IndexMap alias_index;
  KeyedStringHash hash;  // one random key for the name tables

  KeyProbe probe(std::string_view key) const { return KeyProbe{key, hash(key)}; }
};

// The entry of a table for a name as typed or announced (folded here).
template <class Table>
auto find_name(const Data& data, Table& table, std::string_view name) {
  const std::string key = encoding::lowercase_chars(name);
  return table.find(data.probe(key));
}

// Removes the index entry only when it still points at this user: an alias key can be shared by
// two users of different peers, and the one that took it last keeps it.
void erase_if_names(IndexMap& index, const KeyedStringHash& hash, const std::optional<std::string>& name,
                    const GuildRemoteUser& user) {
  if (!name) return;
  const std::string key = encoding::lowercase_chars(*name);
  auto found = index.find(KeyProbe{key, hash(key)});
  if (found != index.end() && found->second == &user) index.erase(found);
}

void unindex(Data& data, const GuildRemoteUser& user) {
  erase_if_names(data.display_index, data.hash, user.display_name, user);
  erase_if_names(data.alias_index, data.hash, user.alias, user);
}

std::vector<GuildRemoteUser> detach(Data& data, const std::string& peer) {
  std::vector<GuildRemoteUser> users;
  auto found = data.peers.find(peer);
  if (found == data.peers.end()) return users;
  users.reserve(found->second.users.size());
  for (auto& [key, user] : found->second.users) {
    unindex(data, *user);
    users.push_back(std::move(*user));
  }
  data.peers.erase(found);
  return users;
}

// A qualified form of a nick, its name key and the key's hash.
struct QualifiedName {
  std::string name;
  std::string key;
  std::size_t hash = 0;

  KeyProbe probe() const { return KeyProbe{key, hash}; }
};

template <class Taken>
bool key_available(const Data& data, const QualifiedName& candidate, const std::optional<std::string>& own_alias_key,
                   const Taken& is_name_taken) {
  const KeyProbe probe = candidate.probe();
  if (data.display_index.contains(probe)) return false;
  if (own_alias_key != candidate.key && data.alias_index.contains(probe)) return false;
  return !is_name_taken(std::string_view(candidate.key));
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

QualifiedName qualified_name(const Data& data, std::string_view nick, const std::string& nick_key,
                             std::string_view suffix, std::string_view suffix_key) {
  QualifiedName name{qualify_guild_nick(nick, suffix), qualified_guild_nick_key(nick, nick_key, suffix, suffix_key)};
  name.hash = data.hash(name.key);
  return name;
}

// The qualified forms a user of this peer may be shown under are tried in this order: the
// abbreviation's, then the server name's. The first is also the user's alias; the second is
// made only when it is tried.
QualifiedName first_qualified_name(const Data& data, const PeerPresence& peer, std::string_view nick,
                                   const std::string& nick_key) {
  if (peer.abbreviation) return qualified_name(data, nick, nick_key, *peer.abbreviation, peer.abbreviation_key);
  return qualified_name(data, nick, nick_key, peer.server_name, peer.server_key);
}

// The display name and its key; none when no free name was found. `bare` is the nick itself
// with its key.
template <class Taken>
std::optional<QualifiedName> choose_display_name(const Data& data, const PeerPresence& peer, std::string_view nick,
                                                 const QualifiedName& bare, const QualifiedName& first,
                                                 bool force_qualified, const std::optional<std::string>& own_alias_key,
                                                 const Taken& is_name_taken) {
  if (!force_qualified && key_available(data, bare, own_alias_key, is_name_taken)) return bare;
  if (key_available(data, first, own_alias_key, is_name_taken)) return first;
  if (!peer.abbreviation) return std::nullopt;
  QualifiedName second = qualified_name(data, nick, bare.key, peer.server_name, peer.server_key);
  if (key_available(data, second, own_alias_key, is_name_taken)) return second;
  return std::nullopt;
}

// The attached peer a qualified name's suffix names, with the nick part.
std::optional<std::pair<const std::string*, std::string_view>> qualified_peer(const Data& data,
                                                                              std::string_view name) {
  std::vector<user_lookup::GuildPeerName> names;
  std::vector<const std::string*> keys;
  names.reserve(data.peers.size());
  for (const auto& [key, peer] : data.peers) {
    names.push_back(user_lookup::GuildPeerName{peer.server_name, peer.abbreviation});
    keys.push_back(&key);
  }
  auto split = user_lookup::split_guild_suffixed_nick(names, name);
  if (!split) return std::nullopt;
  const auto index = static_cast<std::size_t>(split->peer - names.data());
  return std::pair(keys[index], name.substr(0, split->open_paren));
}

const GuildRemoteUser* find_user(const Data& data, std::string_view name) {
  const std::string key = encoding::lowercase_chars(name);
  const KeyProbe probe = data.probe(key);
  for (const IndexMap* index : {&data.display_index, &data.alias_index}) {
    auto found = index->find(probe);
    if (found == index->end()) continue;
    return found->second;
  }
  auto qualified = qualified_peer(data, name);
  if (!qualified) return nullptr;
  const PeerPresence& peer = data.peers.at(*qualified->first);
  auto user = find_name(data, peer.users, qualified->second);
  return user == peer.users.end() ? nullptr : user->second.get();
}

GuildRemoteUser record_from(const std::string& peer, const UserOnline& online) {
  GuildRemoteUser user;
  user.peer = peer;
  user.nick = online.nick;
  user.client = online.client;
  user.login_time = online.login_time;
  user.shared_files = online.shared;
  user.flags = online.flags;
  user.level = static_cast<std::uint8_t>(online.level);
  user.speed = online.speed;
  return user;
}

// Grows the table ahead of `extra` insertions, at least doubling it: asking for the exact size
// on every run would rehash it to the next bucket count each time.
template <class Map>
void make_room(Map& map, std::size_t extra) {
  const std::size_t wanted = map.size() + extra;
  if (static_cast<double>(wanted) <= static_cast<double>(map.bucket_count()) * map.max_load_factor()) return;
  map.reserve(std::max(wanted, 2 * map.size()));
}

// The upsert of one announcement into an attached peer's entry.
template <class Taken>
UpsertOutcome upsert_into(Data& data, PeerPresence& presence, const std::string& peer, const UserOnline& record,
                          const std::string* nick_key, bool force_qualified, const Taken& is_name_taken) {
  QualifiedName bare{record.nick, nick_key != nullptr ? *nick_key : encoding::lowercase_chars(record.nick)};
  bare.hash = data.hash(bare.key);
  std::optional<GuildRemoteUser> old_record;
  if (auto existing = presence.users.find(bare.probe()); existing != presence.users.end()) {
    GuildRemoteUser& old = *existing->second;
    if (old.nick == record.nick && old.login_time == record.login_time) {
      GuildRemoteUser refreshed = record_from(peer, record);
      refreshed.display_name = old.display_name;
      refreshed.alias = old.alias;
      refreshed.channels = std::move(old.channels);
      old = refreshed;
      return UpsertOutcome{UpsertKind::Refreshed, std::nullopt, std::move(refreshed)};
    }
    unindex(data, old);
    old_record = std::move(old);
    presence.users.erase(existing);
  }
  auto owned = std::make_unique<GuildRemoteUser>(record_from(peer, record));
  GuildRemoteUser& user = *owned;
  QualifiedName alias = first_qualified_name(data, presence, record.nick, bare.key);
  if (auto chosen = choose_display_name(data, presence, record.nick, bare, alias, force_qualified, std::nullopt,
                                        is_name_taken)) {
    data.display_index.insert_or_assign(HashedKey{std::move(chosen->key), chosen->hash}, &user);
    user.display_name = std::move(chosen->name);
  }
  // The alias names the abbreviation when the peer has one, else the server name.
  if (is_valid_guild_token(alias.name)) {
    data.alias_index.insert_or_assign(HashedKey{std::move(alias.key), alias.hash}, &user);
    user.alias = std::move(alias.name);
  }
  presence.users.insert_or_assign(HashedKey{std::move(bare.key), bare.hash}, std::move(owned));
  if (old_record) return UpsertOutcome{UpsertKind::Replaced, std::move(old_record), user};
  return UpsertOutcome{UpsertKind::Added, std::nullopt, user};
}

}  // namespace

struct GuildPresenceDirectory::State {
  rt::Mutex<Data> data;

  template <class F>
  auto with(F&& f) {
    lock_rank::RankGuard rank{lock_rank::LockRank::GuildPresence};
    auto result = data.with(std::forward<F>(f));
    using Value = typename decltype(result)::value_type;
    return result ? PresenceResult<Value>(std::move(*result))
                  : PresenceResult<Value>(std::unexpected(PresenceError::LockPoisoned));
  }
};

std::string qualify_guild_nick(std::string_view nick, std::string_view suffix) {
  std::string name;
  name.reserve(nick.size() + suffix.size() + 2);
  name.append(nick).append("(").append(suffix).append(")");
  return name;
}

// For an ASCII nick the keys at hand are joined: the fold works one character at a time and the
// brackets fold to themselves. Other nicks are folded whole, so that bytes that are not
// well-formed UTF-8 fold exactly as in the qualified name.
std::string qualified_guild_nick_key(std::string_view nick, std::string_view nick_key, std::string_view suffix,
                                     std::string_view suffix_key) {
  if (!is_ascii(nick)) return encoding::lowercase_chars(qualify_guild_nick(nick, suffix));
  std::string key;
  key.reserve(nick_key.size() + suffix_key.size() + 2);
  key.append(nick_key).append("(").append(suffix_key).append(")");
  return key;
}

GuildPresenceDirectory::GuildPresenceDirectory() : state_(std::make_unique<State>()) {}
GuildPresenceDirectory::~GuildPresenceDirectory() = default;

PresenceResult<std::vector<GuildRemoteUser>> GuildPresenceDirectory::attach_peer(
    const std::string& peer, const std::string& server_name, const std::optional<std::string>& abbreviation,
    std::uint64_t generation) {
  return state_->with([&](Data& data) {
    auto replaced = detach(data, peer);
    data.peers.emplace(peer, PeerPresence{server_name, abbreviation, encoding::lowercase_chars(server_name),
                                          abbreviation ? encoding::lowercase_chars(*abbreviation) : std::string(), {},
                                          generation});
    return replaced;
  });
}

PresenceResult<std::vector<GuildRemoteUser>> GuildPresenceDirectory::detach_peer_if_current(
    const std::string& peer, std::uint64_t generation) {
  return state_->with([&](Data& data) {
    auto found = data.peers.find(peer);
    if (found == data.peers.end() || found->second.generation != generation) return std::vector<GuildRemoteUser>{};
    return detach(data, peer);
  });
}

PresenceResult<UpsertOutcome> GuildPresenceDirectory::upsert_remote_user(const std::string& peer,
                                                                         std::uint64_t generation,
                                                                         const UserOnline& record,
                                                                         bool force_qualified,
                                                                         const NameTakenTest& is_name_taken) {
  return state_->with([&](Data& data) {
    auto found = data.peers.find(peer);
    if (found == data.peers.end() || found->second.generation != generation) return UpsertOutcome{};
    return upsert_into(data, found->second, peer, record, nullptr, force_qualified, is_name_taken);
  });
}

PresenceResult<std::vector<UpsertOutcome>> GuildPresenceDirectory::upsert_remote_users(
    const std::string& peer, std::uint64_t generation, std::span<const GuildUpsertItem> items,
    const RunNameTakenTest& is_name_taken) {
  return state_->with([&](Data& data) {
    std::vector<UpsertOutcome> outcomes;
    outcomes.reserve(items.size());
    auto found = data.peers.find(peer);
    if (found == data.peers.end() || found->second.generation != generation) {
      outcomes.resize(items.size());
      return outcomes;
    }
    PeerPresence& presence = found->second;
    // Room for the whole run at once: a run of new users grows each table once, not step by step.
    make_room(presence.users, items.size());
    make_room(data.display_index, items.size());
    make_room(data.alias_index, items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto taken = [&](std::string_view key) { return is_name_taken(i, key); };
      outcomes.push_back(
          upsert_into(data, presence, peer, *items[i].record, items[i].nick_key, items[i].force_qualified, taken));
    }
    return outcomes;
  });
}

PresenceResult<std::optional<GuildRemoteUser>> GuildPresenceDirectory::remove_remote_user(const std::string& peer,
                                                                                         std::uint64_t generation,
                                                                                         std::string_view nick) {
  return state_->with([&](Data& data) -> std::optional<GuildRemoteUser> {
    auto found = data.peers.find(peer);
    if (found == data.peers.end() || found->second.generation != generation) return std::nullopt;
    auto user = find_name(data, found->second.users, nick);
    if (user == found->second.users.end()) return std::nullopt;
    unindex(data, *user->second);
    GuildRemoteUser removed = std::move(*user->second);
    found->second.users.erase(user);
    return removed;
  });
}

PresenceResult<std::optional<std::pair<GuildRemoteUser, GuildRemoteUser>>>
GuildPresenceDirectory::requalify_display_name(std::string_view display_key, const NameTakenTest& is_name_taken) {
  using Pair = std::pair<GuildRemoteUser, GuildRemoteUser>;
  return state_->with([&](Data& data) -> std::optional<Pair> {
    auto indexed = data.display_index.find(data.probe(display_key));
    if (indexed == data.display_index.end()) return std::nullopt;
    GuildRemoteUser& record = *indexed->second;
    auto peer = data.peers.find(record.peer);
    if (peer == data.peers.end()) return std::nullopt;
    if (!record.display_name ||
        encoding::lowercase_chars(*record.display_name) != encoding::lowercase_chars(record.nick)) {
      return std::nullopt;
    }
    data.display_index.erase(indexed);
    std::optional<std::string> own_alias_key;
    if (record.alias) own_alias_key = encoding::lowercase_chars(*record.alias);
    GuildRemoteUser old = record;
    QualifiedName bare{record.nick, encoding::lowercase_chars(record.nick)};
    bare.hash = data.hash(bare.key);
    const QualifiedName first = first_qualified_name(data, peer->second, record.nick, bare.key);
    record.display_name = std::nullopt;
    if (auto chosen =
            choose_display_name(data, peer->second, record.nick, bare, first, true, own_alias_key, is_name_taken)) {
      data.display_index.insert_or_assign(HashedKey{std::move(chosen->key), chosen->hash}, &record);
      record.display_name = std::move(chosen->name);
    }
    return Pair(std::move(old), record);
  });
}

PresenceResult<std::optional<GuildRemoteUser>> GuildPresenceDirectory::find_guild_user(std::string_view name) const {
  return state_->with([&](const Data& data) -> std::optional<GuildRemoteUser> {
    if (const GuildRemoteUser* user = find_user(data, name)) return *user;
    return std::nullopt;
  });
}

PresenceResult<std::optional<GuildRemoteUser>> GuildPresenceDirectory::find_guild_user_by_alias(
    std::string_view name) const {
  return state_->with([&](const Data& data) -> std::optional<GuildRemoteUser> {
    const auto found = find_name(data, data.alias_index, name);
    if (found == data.alias_index.end()) return std::nullopt;
    return *found->second;
  });
}

PresenceResult<std::optional<GuildTarget>> GuildPresenceDirectory::resolve_guild_target(std::string_view name) const {
  return state_->with([&](const Data& data) -> std::optional<GuildTarget> {
    if (const GuildRemoteUser* user = find_user(data, name)) return GuildTarget{user->peer, user->nick};
    auto qualified = qualified_peer(data, name);
    if (!qualified || !is_valid_guild_token(qualified->second)) return std::nullopt;
    return GuildTarget{*qualified->first, std::string(qualified->second)};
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
    auto found = data.peers.find(peer);
    if (found == data.peers.end() || found->second.generation != generation) return std::nullopt;
    auto user = find_name(data, found->second.users, nick);
    if (user == found->second.users.end()) return std::nullopt;
    return *user->second;
  });
}

PresenceResult<bool> GuildPresenceDirectory::holds_peer_user(const std::string& peer, std::uint64_t generation,
                                                            std::string_view nick) const {
  return state_->with([&](const Data& data) {
    auto found = data.peers.find(peer);
    if (found == data.peers.end() || found->second.generation != generation) return false;
    return find_name(data, found->second.users, nick) != found->second.users.end();
  });
}

PresenceResult<bool> GuildPresenceDirectory::holds_login(const std::string& peer, std::uint64_t generation,
                                                        std::string_view nick, std::int64_t login_time) const {
  return state_->with([&](const Data& data) {
    auto found = data.peers.find(peer);
    if (found == data.peers.end() || found->second.generation != generation) return false;
    auto user = find_name(data, found->second.users, nick);
    return user != found->second.users.end() && user->second->nick == nick && user->second->login_time == login_time;
  });
}

PresenceResult<std::vector<GuildRemoteUser>> GuildPresenceDirectory::guild_users_of_peer(const std::string& peer) const {
  return state_->with([&](const Data& data) {
    std::vector<GuildRemoteUser> users;
    auto found = data.peers.find(peer);
    if (found == data.peers.end()) return users;
    users.reserve(found->second.users.size());
    for (const auto& [key, user] : found->second.users) users.push_back(*user);
    return users;
  });
}

PresenceResult<std::vector<GuildRemoteUser>> GuildPresenceDirectory::all_guild_users() const {
  return state_->with([&](const Data& data) {
    std::vector<GuildRemoteUser> users;
    for (const auto& [name, peer] : data.peers) {
      for (const auto& [key, user] : peer.users) users.push_back(*user);
    }
    return users;
  });
}

PresenceResult<std::vector<GuildRemoteUser>> GuildPresenceDirectory::guild_channel_members(
    std::string_view channel_key) const {
  return state_->with([&](const Data& data) {
    std::vector<GuildRemoteUser> users;
    const std::string key(channel_key);
    for (const auto& [name, peer] : data.peers) {
      for (const auto& [user_key, user] : peer.users) {
        if (user->channels.contains(key)) users.push_back(*user);
      }
    }
    return users;
  });
}

namespace {

template <class Data>
GuildRemoteUser* peer_user_of(Data& data, const std::string& peer, std::uint64_t generation, std::string_view nick) {
  auto found = data.peers.find(peer);
  if (found == data.peers.end() || found->second.generation != generation) return nullptr;
  auto user = find_name(data, found->second.users, nick);
  return user == found->second.users.end() ? nullptr : user->second.get();
}

}  // namespace

PresenceResult<std::optional<GuildRemoteUser>> GuildPresenceDirectory::join_remote_channel(
    const std::string& peer, std::uint64_t generation, std::string_view nick, const std::string& channel_key,
    const std::string& channel_name) {
  return state_->with([&](Data& data) -> std::optional<GuildRemoteUser> {
    GuildRemoteUser* user = peer_user_of(data, peer, generation, nick);
    if (user == nullptr || !user->channels.try_emplace(channel_key, channel_name).second) return std::nullopt;
    return *user;
  });
}

PresenceResult<std::optional<std::pair<GuildRemoteUser, std::string>>> GuildPresenceDirectory::part_remote_channel(
    const std::string& peer, std::uint64_t generation, std::string_view nick, const std::string& channel_key) {
  return state_->with([&](Data& data) -> std::optional<std::pair<GuildRemoteUser, std::string>> {
    GuildRemoteUser* user = peer_user_of(data, peer, generation, nick);
    if (user == nullptr) return std::nullopt;
    auto joined = user->channels.find(channel_key);
    if (joined == user->channels.end()) return std::nullopt;
    std::string stored = std::move(joined->second);
    user->channels.erase(joined);
    return std::pair{*user, std::move(stored)};
  });
}

}  // namespace korvane::guild
