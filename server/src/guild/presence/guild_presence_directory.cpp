#include "guild/presence/guild_presence_directory.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>

#include "base/lock_rank/lock_rank.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "guild/wire/guild_fields.hpp"
#include "huge_pages.hpp"
#include "name_key.hpp"
#include "rt/sync/sync.hpp"
#include "state/remote_users/keyed_hash.hpp"

namespace korvane::guild {
namespace {

using remote_user_directory::KeyedStringHash;

// A record with the keys it is filed under. The tables hold only a key's hash and the record:
// a slot is two words, so the tables stay small enough to be looked up mostly in cache, and a
// key's text is compared only when its hash matches. Each name is hashed once (keyed SipHash)
// and never again, neither for the other tables nor when a table grows.
struct StoredUser {
  GuildRemoteUser user;
  std::string nick_key;     // the users table's key: the nick folded
  std::string display_key;  // the display index's key, while the user has a display name
  std::string alias_key;    // the alias index's key, while the user has an alias
};

using KeyField = std::string StoredUser::*;

// A look-up by a key's text and its hash, without a copy of the text.
struct KeyProbe {
  std::string_view text;
  std::size_t hash = 0;
};

// A table's slot points at a record of a peer's record store. An index's pointer may be set
// to another record filed under the same key (an alias taken over), which changes neither hash
// nor key.
struct IndexSlot {
  std::size_t hash = 0;
  mutable StoredUser* record = nullptr;
};

struct StoredHash {
  using is_transparent = void;
  using is_avalanching = void;  // SipHash mixes every bit already
  template <class Keyed>
  std::size_t operator()(const Keyed& keyed) const {
    return keyed.hash;
  }
};

template <KeyField Field>
std::string_view key_text(const KeyProbe& probe) {
  return probe.text;
}
template <KeyField Field, class Slot>
std::string_view key_text(const Slot& slot) {
  return (*slot.record).*Field;
}

template <KeyField Field>
struct SameKey {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return a.hash == b.hash && key_text<Field>(a) == key_text<Field>(b);
  }
};

// Open-addressing tables: a look-up touches one group of slots instead of a chain of separately
// allocated nodes. The records are allocated one by one, so that a table's growth moves only
// slots and an index can point at a record: every removal of a record takes out the index
// entries that point at it first.
template <KeyField Field>
using IndexTable = boost::unordered_flat_set<IndexSlot, StoredHash, SameKey<Field>>;
using UserTable = IndexTable<&StoredUser::nick_key>;
using DisplayIndex = IndexTable<&StoredUser::display_key>;
using AliasIndex = IndexTable<&StoredUser::alias_key>;

// The records of one peer's users, allocated a block at a time rather than one by one (a thread's
// heap grows page by page, each step a system call); a removed user's place is taken by the next
// user. Records never move, so tables may point at them; all go with the store. The blocks grow
// with the peer, doubling up to 2 MiB; those of 1 MiB and more take whole 2 MiB pages advised as
// huge pages, so that a large initial exchange costs one page fault where 4 KiB pages cost 512.
// A record is built when its place is first taken, so the pages of a block are touched in order.
class RecordStore {
 public:
  StoredUser& take() {
    if (!free_.empty()) {
      StoredUser* record = free_.back();
      free_.pop_back();
      return *record;
    }
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) add_block();
    Block& block = blocks_.back();
    return *std::construct_at(block.records + block.used++);
  }

  // The record is emptied (its strings and channels freed) and its place kept for reuse.
  void give_back(StoredUser& record) {
    record = StoredUser{};
    free_.push_back(&record);
  }

 private:
  static constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  // The allocator puts a block of 1 MiB or more on whole 2 MiB pages advised as huge pages.
  using BlockAllocator = os_memory::HugePageAllocator<StoredUser>;

  struct Block {
    StoredUser* records = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;  // records built, from the first

    explicit Block(std::size_t bytes) : capacity(bytes / sizeof(StoredUser)) {
      records = BlockAllocator().allocate(capacity);
    }
    Block(Block&& other) noexcept
        : records(std::exchange(other.records, nullptr)), capacity(other.capacity), used(other.used) {}
    Block& operator=(Block&&) = delete;
    ~Block() {
      if (records == nullptr) return;
      std::destroy_n(records, used);
      BlockAllocator().deallocate(records, capacity);
    }
  };

  void add_block() {
    const std::size_t bytes = blocks_.empty() ? kFirstBlockBytes : std::min(2 * last_bytes_, kHugePage);
    blocks_.emplace_back(bytes);
    last_bytes_ = bytes;
  }

  std::vector<Block> blocks_;
  std::size_t last_bytes_ = 0;
  std::vector<StoredUser*> free_;
};

struct PeerPresence {
  std::string server_name;
  std::optional<std::string> abbreviation;
  std::string server_key;        // server_name folded
  std::string abbreviation_key;  // the abbreviation folded, when there is one
  UserTable users;               // by folded nick, into `records`
  std::uint64_t generation = 0;
  RecordStore records;
};

struct Data {
  std::unordered_map<std::string, PeerPresence, KeyedStringHash> peers;
  DisplayIndex display_index;
  AliasIndex alias_index;
  KeyedStringHash hash;  // one random key for the name tables

  KeyProbe probe(std::string_view key) const { return KeyProbe{key, hash(key)}; }
};

// The record of a peer's table for a nick as announced (folded here); null when none.
StoredUser* find_nick(const Data& data, const UserTable& users, std::string_view nick) {
  const std::string key = encoding::lowercase_chars(nick);
  auto found = users.find(data.probe(key));
  return found == users.end() ? nullptr : found->record;
}

// The record an index files under a key; null when none.
template <class Index>
StoredUser* indexed_user(const Index& index, const KeyProbe& probe) {
  auto found = index.find(probe);
  return found == index.end() ? nullptr : found->record;
}

// Removes the index entry only when it still points at this user: an alias key can be shared by
// two users of different peers, and the one that took it last keeps it.
template <class Index>
void erase_if_names(const Data& data, Index& index, bool filed, const std::string& key, const StoredUser& user) {
  if (!filed) return;
  auto found = index.find(data.probe(key));
  if (found != index.end() && found->record == &user) index.erase(found);
}

void unindex(Data& data, const StoredUser& user) {
  erase_if_names(data, data.display_index, user.user.display_name.has_value(), user.display_key, user);
  erase_if_names(data, data.alias_index, user.user.alias.has_value(), user.alias_key, user);
}

// Files the record under a key it was given; an entry of the key that points elsewhere is
// taken over.
template <class Index>
void file_under(Index& index, std::size_t hash, StoredUser& user) {
  auto [slot, inserted] = index.insert(IndexSlot{hash, &user});
  if (!inserted) slot->record = &user;
}

std::vector<GuildRemoteUser> detach(Data& data, const std::string& peer) {
  std::vector<GuildRemoteUser> users;
  auto found = data.peers.find(peer);
  if (found == data.peers.end()) return users;
  users.reserve(found->second.users.size());
  for (const auto& slot : found->second.users) {
    unindex(data, *slot.record);
    users.push_back(std::move(slot.record->user));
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

// The display name chosen among the candidates: `bare` (the nick itself with its key), `first`,
// or the server name's form, which is made into `second` only when it is tried; null when no
// free name was found.
template <class Taken>
const QualifiedName* choose_display_name(const Data& data, const PeerPresence& peer, std::string_view nick,
                                         const QualifiedName& bare, const QualifiedName& first,
                                         std::optional<QualifiedName>& second, bool force_qualified,
                                         const std::optional<std::string>& own_alias_key, const Taken& is_name_taken) {
  if (!force_qualified && key_available(data, bare, own_alias_key, is_name_taken)) return &bare;
  if (key_available(data, first, own_alias_key, is_name_taken)) return &first;
  if (!peer.abbreviation) return nullptr;
  second.emplace(qualified_name(data, nick, bare.key, peer.server_name, peer.server_key));
  if (key_available(data, *second, own_alias_key, is_name_taken)) return &*second;
  return nullptr;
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
  if (const StoredUser* user = indexed_user(data.display_index, probe)) return &user->user;
  if (const StoredUser* user = indexed_user(data.alias_index, probe)) return &user->user;
  auto qualified = qualified_peer(data, name);
  if (!qualified) return nullptr;
  const StoredUser* user = find_nick(data, data.peers.at(*qualified->first).users, qualified->second);
  return user == nullptr ? nullptr : &user->user;
}

// Fills a record that holds nothing yet from an announcement.
void fill_record(GuildRemoteUser& user, const std::string& peer, const UserOnline& online) {
  user.peer = peer;
  user.nick = online.nick;
  user.client = online.client;
  user.login_time = online.login_time;
  user.shared_files = online.shared;
  user.flags = online.flags;
  user.level = static_cast<std::uint8_t>(online.level);
  user.speed = online.speed;
}

GuildRemoteUser record_from(const std::string& peer, const UserOnline& online) {
  GuildRemoteUser user;
  fill_record(user, peer, online);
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
    GuildRemoteUser& old = existing->record->user;
    if (old.nick == record.nick && old.login_time == record.login_time) {
      GuildRemoteUser refreshed = record_from(peer, record);
      refreshed.display_name = old.display_name;
      refreshed.alias = old.alias;
      refreshed.channels = std::move(old.channels);
      old = refreshed;
      return UpsertOutcome{UpsertKind::Refreshed, std::nullopt, std::move(refreshed)};
    }
    StoredUser& replaced = *existing->record;
    unindex(data, replaced);
    old_record = std::move(old);
    presence.users.erase(existing);
    presence.records.give_back(replaced);
  }
  StoredUser& stored = presence.records.take();
  GuildRemoteUser& user = stored.user;
  fill_record(user, peer, record);
  QualifiedName alias = first_qualified_name(data, presence, record.nick, bare.key);
  std::optional<QualifiedName> second;
  if (const QualifiedName* chosen = choose_display_name(data, presence, record.nick, bare, alias, second,
                                                        force_qualified, std::nullopt, is_name_taken)) {
    stored.display_key = chosen->key;
    user.display_name = chosen->name;
    file_under(data.display_index, chosen->hash, stored);
  }
  // The alias names the abbreviation when the peer has one, else the server name.
  if (is_valid_guild_token(alias.name)) {
    stored.alias_key = std::move(alias.key);
    user.alias = std::move(alias.name);
    file_under(data.alias_index, alias.hash, stored);
  }
  stored.nick_key = std::move(bare.key);
  presence.users.insert(IndexSlot{bare.hash, &stored});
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
                                          generation, {}});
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
    UserTable& users = found->second.users;
    const std::string key = encoding::lowercase_chars(nick);
    auto user = users.find(data.probe(key));
    if (user == users.end()) return std::nullopt;
    StoredUser& stored = *user->record;
    unindex(data, stored);
    GuildRemoteUser removed = std::move(stored.user);
    users.erase(user);
    found->second.records.give_back(stored);
    return removed;
  });
}

PresenceResult<std::optional<std::pair<GuildRemoteUser, GuildRemoteUser>>>
GuildPresenceDirectory::requalify_display_name(std::string_view display_key, const NameTakenTest& is_name_taken) {
  using Pair = std::pair<GuildRemoteUser, GuildRemoteUser>;
  return state_->with([&](Data& data) -> std::optional<Pair> {
    auto indexed = data.display_index.find(data.probe(display_key));
    if (indexed == data.display_index.end()) return std::nullopt;
    StoredUser& stored = *indexed->record;
    GuildRemoteUser& record = stored.user;
    auto peer = data.peers.find(record.peer);
    if (peer == data.peers.end()) return std::nullopt;
    if (!record.display_name ||
        encoding::lowercase_chars(*record.display_name) != encoding::lowercase_chars(record.nick)) {
      return std::nullopt;
    }
    data.display_index.erase(indexed);
    std::optional<std::string> own_alias_key;
    if (record.alias) own_alias_key = stored.alias_key;
    GuildRemoteUser old = record;
    QualifiedName bare{record.nick, stored.nick_key};
    bare.hash = data.hash(bare.key);
    const QualifiedName first = first_qualified_name(data, peer->second, record.nick, bare.key);
    record.display_name = std::nullopt;
    std::optional<QualifiedName> second;
    if (const QualifiedName* chosen = choose_display_name(data, peer->second, record.nick, bare, first, second, true,
                                                          own_alias_key, is_name_taken)) {
      stored.display_key = chosen->key;
      record.display_name = chosen->name;
      file_under(data.display_index, chosen->hash, stored);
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
    const std::string key = encoding::lowercase_chars(name);
    if (const StoredUser* user = indexed_user(data.alias_index, data.probe(key))) return user->user;
    return std::nullopt;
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
    if (const StoredUser* user = find_nick(data, found->second.users, nick)) return user->user;
    return std::nullopt;
  });
}

PresenceResult<bool> GuildPresenceDirectory::holds_peer_user(const std::string& peer, std::uint64_t generation,
                                                            std::string_view nick) const {
  return state_->with([&](const Data& data) {
    auto found = data.peers.find(peer);
    if (found == data.peers.end() || found->second.generation != generation) return false;
    return find_nick(data, found->second.users, nick) != nullptr;
  });
}

PresenceResult<bool> GuildPresenceDirectory::holds_login(const std::string& peer, std::uint64_t generation,
                                                        std::string_view nick, std::int64_t login_time) const {
  return state_->with([&](const Data& data) {
    auto found = data.peers.find(peer);
    if (found == data.peers.end() || found->second.generation != generation) return false;
    const StoredUser* user = find_nick(data, found->second.users, nick);
    return user != nullptr && user->user.nick == nick && user->user.login_time == login_time;
  });
}

PresenceResult<std::vector<GuildRemoteUser>> GuildPresenceDirectory::guild_users_of_peer(const std::string& peer) const {
  return state_->with([&](const Data& data) {
    std::vector<GuildRemoteUser> users;
    auto found = data.peers.find(peer);
    if (found == data.peers.end()) return users;
    users.reserve(found->second.users.size());
    for (const auto& slot : found->second.users) users.push_back(slot.record->user);
    return users;
  });
}

PresenceResult<std::vector<GuildRemoteUser>> GuildPresenceDirectory::all_guild_users() const {
  return state_->with([&](const Data& data) {
    std::vector<GuildRemoteUser> users;
    for (const auto& [name, peer] : data.peers) {
      for (const auto& slot : peer.users) users.push_back(slot.record->user);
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
      for (const auto& slot : peer.users) {
        if (slot.record->user.channels.contains(key)) users.push_back(slot.record->user);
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
  StoredUser* user = find_nick(data, found->second.users, nick);
  return user == nullptr ? nullptr : &user->user;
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
