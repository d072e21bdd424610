#include "guild/presence/guild_presence_directory.hpp"

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>

#include "ascii_case.hpp"
#include "guild/presence/presence_tables.hpp"
#include "guild/wire/guild_fields.hpp"
#include "name_key.hpp"

namespace korvane::guild {
namespace {

using presence_tables::CompactUser;
using presence_tables::Data;
using presence_tables::expand;
using presence_tables::IndexSlot;
using presence_tables::KeyProbe;
using presence_tables::name_of;
using presence_tables::NameBytes;
using presence_tables::peer_user_of;
using presence_tables::PeerEntry;
using presence_tables::Text;

// Removes the index entry only when it still points at this user: an alias key can be shared by
// two users of different peers, and the one that took it last keeps it.
template <class Index>
void erase_if_names(const Data& data, Index& index, bool filed, std::string_view key, const CompactUser& user) {
  if (!filed) return;
  auto found = index.find(data.probe(key));
  if (found != index.end() && found->record == &user) index.erase(found);
}

void unindex(Data& data, const CompactUser& user) {
  erase_if_names(data, data.display_index, user.has_display, name_of(user, &CompactUser::display_key), user);
  erase_if_names(data, data.alias_index, user.has_alias, name_of(user, &CompactUser::alias_key), user);
}

// Files the record under a key it was given; an entry of the key that points elsewhere is
// taken over.
template <class Index>
void file_under(Index& index, std::size_t hash, CompactUser& user) {
  auto [slot, inserted] = index.insert(IndexSlot{hash, &user});
  if (!inserted) slot->record = &user;
}

// Gives back the store of a peer's name bytes once most of it is left over from users gone or
// names changed.
void compact_if_mostly_dead(PeerEntry& entry) {
  if (!entry.names.mostly_dead()) return;
  std::vector<CompactUser*> users;
  users.reserve(entry.users.size());
  for (const auto& slot : entry.users) users.push_back(slot.record);
  presence_records::compact_names(entry.names, users);
}

// A record leaves its entry: its channels and its place go, its bytes are left to the next
// compaction.
void release(PeerEntry& entry, CompactUser& user) {
  if (user.in_channels) entry.channels.erase(&user);
  entry.names.forget(presence_records::bytes_named(user));
  entry.records.give_back(user);
}

std::vector<GuildRemoteUser> detach(Data& data, const std::string& peer) {
  std::vector<GuildRemoteUser> users;
  auto found = data.peers.find(peer);
  if (found == data.peers.end()) return users;
  users.reserve(found->second.users.size());
  for (const auto& slot : found->second.users) {
    unindex(data, *slot.record);
    users.push_back(expand(*slot.record));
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

QualifiedName qualified_name(const Data& data, std::string_view nick, std::string_view nick_key,
                             std::string_view suffix, std::string_view suffix_key) {
  QualifiedName name{qualify_guild_nick(nick, suffix), qualified_guild_nick_key(nick, nick_key, suffix, suffix_key)};
  name.hash = data.hash(name.key);
  return name;
}

// The qualified forms a user of this peer may be shown under are tried in this order: the
// abbreviation's, then the server name's. The first is also the user's alias; the second is
// made only when it is tried.
QualifiedName first_qualified_name(const Data& data, const PeerEntry& peer, std::string_view nick,
                                   std::string_view nick_key) {
  if (peer.abbreviation) return qualified_name(data, nick, nick_key, *peer.abbreviation, peer.abbreviation_key);
  return qualified_name(data, nick, nick_key, peer.server_name, peer.server_key);
}

// The qualified display name chosen among the candidates: `first`, or the server name's form,
// which is made into `second` only when it is tried; null when no free name was found.
template <class Taken>
const QualifiedName* choose_qualified_name(const Data& data, const PeerEntry& peer, std::string_view nick,
                                           const QualifiedName& bare, const QualifiedName& first,
                                           std::optional<QualifiedName>& second,
                                           const std::optional<std::string>& own_alias_key, const Taken& is_name_taken) {
  if (key_available(data, first, own_alias_key, is_name_taken)) return &first;
  if (!peer.abbreviation) return nullptr;
  second.emplace(qualified_name(data, nick, bare.key, peer.server_name, peer.server_key));
  if (key_available(data, *second, own_alias_key, is_name_taken)) return &*second;
  return nullptr;
}

// The announcement's counts and flags, which a refresh takes over too.
void take_counts(CompactUser& user, const UserOnline& online) {
  user.login_time = online.login_time;
  user.shared_files = online.shared;
  user.flags = online.flags;
  user.level = static_cast<std::uint8_t>(online.level);
  user.speed = online.speed;
}

// Grows the table ahead of `extra` insertions, at least doubling it: asking for the exact size
// on every run would rehash it to the next bucket count each time.
template <class Map>
void make_room(Map& map, std::size_t extra) {
  const std::size_t wanted = map.size() + extra;
  if (static_cast<double>(wanted) <= static_cast<double>(map.bucket_count()) * map.max_load_factor()) return;
  map.reserve(std::max(wanted, 2 * map.size()));
}

// Writes a name's text and key into the entry's bytes, the key sharing the text when they are
// the same bytes.
std::pair<Text, Text> add_name(NameBytes& names, std::string_view text, std::string_view key) {
  const Text stored = names.add(text);
  return {stored, key == text ? stored : names.add(key)};
}

// The upsert of one announcement into an attached peer's entry.
// What one upsert did: the record now filed is valid until the next change of the directory.
struct Applied {
  UpsertKind kind = UpsertKind::PeerNotAttached;
  CompactUser* now = nullptr;
};

// The full outcome of an upsert whose departed login (Replaced) is already in `outcome`.
void finish_full(UpsertOutcome& outcome, Applied applied) {
  outcome.kind = applied.kind;
  if (applied.now != nullptr) outcome.new_record = expand(*applied.now);
}

// Whether an alias may be filed under the key: every alias key is a nick's key with a
// "(suffix)" after it, so a key that does not end in ')' is in no alias entry.
bool may_be_alias_key(std::string_view key) { return key.ends_with(')'); }

// Files the record under its bare nick as its display name when that name is free: the
// display index's own insertion answers whether the index holds the name; the alias index and
// the caller's test are asked after it, in that order, and a refusal takes the entry out again.
template <class Taken>
bool shown_bare(Data& data, const QualifiedName& bare, CompactUser& stored, const Taken& is_name_taken) {
  stored.display = stored.nick;
  stored.display_key = stored.nick_key;
  auto [slot, inserted] = data.display_index.insert(IndexSlot{bare.hash, &stored});
  if (!inserted) return false;
  if ((may_be_alias_key(bare.key) && data.alias_index.contains(bare.probe())) ||
      is_name_taken(std::string_view(bare.key))) {
    data.display_index.erase(slot);
    return false;
  }
  return true;
}

// Writes the user's alias, nick(abbreviation) or nick(server name), and its key straight into
// the entry's bytes when it is a valid token, and hands back the key's hash; with no alias the
// bytes are taken back. The key of an ASCII nick is its nick's key joined to the suffix's; other
// nicks are folded whole, as qualified_guild_nick_key does.
std::size_t add_alias(const Data& data, PeerEntry& entry, std::string_view nick, std::string_view nick_key,
                      CompactUser& stored) {
  NameBytes& names = entry.names;
  const std::size_t before = names.size();
  stored.alias = names.add_joined(nick, entry.alias_suffix);
  stored.has_alias = is_valid_guild_token(names.view(stored.alias));
  if (!stored.has_alias) {
    names.truncate(before);
    return 0;
  }
  if (encoding::is_ascii(nick)) {
    stored.alias_key = nick_key == nick && entry.alias_suffix_key == entry.alias_suffix
                           ? stored.alias
                           : names.add_joined(nick_key, entry.alias_suffix_key);
  } else {
    const std::string key = encoding::lowercase_chars(names.view(stored.alias));
    stored.alias_key = key == names.view(stored.alias) ? stored.alias : names.add(key);
  }
  return data.hash(names.view(stored.alias_key));
}

// A login that the announcement replaces comes back whole in `replaced`.
template <class Taken>
Applied upsert_into(Data& data, PeerEntry& entry, const UserOnline& record, const std::string* nick_key,
                    bool force_qualified, const Taken& is_name_taken, std::optional<GuildRemoteUser>& replaced) {
  QualifiedName bare{record.nick, nick_key != nullptr ? *nick_key : encoding::lowercase_chars(record.nick)};
  bare.hash = data.hash(bare.key);
  NameBytes& names = entry.names;
  const std::size_t before = names.size();
  // The new record is filed under its nick at once: the insertion answers whether the peer
  // already has a user of that nick, with no look-up before it.
  CompactUser& stored = entry.records.take();
  stored.owner = &entry;
  std::tie(stored.nick, stored.nick_key) = add_name(names, record.nick, bare.key);
  bool replacing = false;
  if (auto [slot, inserted] = entry.users.insert(IndexSlot{bare.hash, &stored}); !inserted) {
    CompactUser& old = *slot->record;
    if (name_of(old, &CompactUser::nick) == record.nick && old.login_time == record.login_time) {
      names.truncate(before);
      entry.records.give_back(stored);
      take_counts(old, record);
      if (name_of(old, &CompactUser::client) != record.client) {
        entry.names.forget(old.client.size);
        old.client = entry.names.add(record.client);
        entry.names.count(old.client.size);
        compact_if_mostly_dead(entry);
      }
      return Applied{UpsertKind::Refreshed, &old};
    }
    unindex(data, old);
    replaced = expand(old);
    replacing = true;
    slot->record = &stored;
    release(entry, old);
  }
  take_counts(stored, record);
  stored.client = names.add(record.client);
  const std::size_t alias_hash = add_alias(data, entry, record.nick, bare.key, stored);
  if (!force_qualified && shown_bare(data, bare, stored, is_name_taken)) {
    stored.has_display = true;
  } else {
    const QualifiedName first = first_qualified_name(data, entry, record.nick, bare.key);
    std::optional<QualifiedName> second;
    const QualifiedName* chosen =
        choose_qualified_name(data, entry, record.nick, bare, first, second, std::nullopt, is_name_taken);
    if (chosen != nullptr) {
      stored.has_display = true;
      if (chosen == &first && stored.has_alias) {
        stored.display = stored.alias;
        stored.display_key = stored.alias_key;
      } else {
        std::tie(stored.display, stored.display_key) = add_name(names, chosen->name, chosen->key);
      }
      file_under(data.display_index, chosen->hash, stored);
    }
  }
  names.count(names.size() - before);
  if (stored.has_alias) file_under(data.alias_index, alias_hash, stored);
  if (replacing) {
    compact_if_mostly_dead(entry);
    return Applied{UpsertKind::Replaced, &stored};
  }
  return Applied{UpsertKind::Added, &stored};
}

// Copies a name of the record into the run's bytes; its offset and size until the views are set.
std::pair<std::size_t, std::size_t> keep_in_run(std::vector<char>& names, std::string_view text) {
  const std::size_t offset = names.size();
  names.insert(names.end(), text.begin(), text.end());
  return {offset, text.size()};
}

// Where an arrival's names stand in the run's bytes until the views are set.
struct ArrivalNames {
  std::pair<std::size_t, std::size_t> display, alias, client;
};

// The lean outcome of one upsert, built in place, its names copied into the run's bytes.
void finish_lean(GuildRunOutcome& outcome, Applied applied, std::vector<char>& names, ArrivalNames& at) {
  outcome.kind = applied.kind;
  if (applied.now == nullptr) return;
  const CompactUser& user = *applied.now;
  GuildArrival& arrival = outcome.arrival.emplace();
  if (user.has_display) {
    at.display = keep_in_run(names, name_of(user, &CompactUser::display));
    arrival.display_name.emplace();
  }
  if (user.has_alias) {
    at.alias = keep_in_run(names, name_of(user, &CompactUser::alias));
    arrival.alias.emplace();
  }
  at.client = keep_in_run(names, name_of(user, &CompactUser::client));
  arrival.login_time = user.login_time;
  arrival.shared_files = user.shared_files;
  arrival.flags = user.flags;
  arrival.level = user.level;
  arrival.speed = user.speed;
}

}  // namespace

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
  if (!encoding::is_ascii(nick)) return encoding::lowercase_chars(qualify_guild_nick(nick, suffix));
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
    PeerEntry& entry = data.peers.try_emplace(peer).first->second;
    entry.peer = peer;
    entry.server_name = server_name;
    entry.abbreviation = abbreviation;
    entry.server_key = encoding::lowercase_chars(server_name);
    if (abbreviation) entry.abbreviation_key = encoding::lowercase_chars(*abbreviation);
    entry.alias_suffix = "(" + (abbreviation ? *abbreviation : server_name) + ")";
    entry.alias_suffix_key = "(" + (abbreviation ? entry.abbreviation_key : entry.server_key) + ")";
    entry.generation = generation;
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
    UpsertOutcome outcome;
    finish_full(outcome,
                upsert_into(data, found->second, record, nullptr, force_qualified, is_name_taken, outcome.old_record));
    return outcome;
  });
}

namespace {

// The longest "(suffix)" a user of this peer may be shown with.
std::size_t longest_suffix(const PeerEntry& entry) {
  return std::max(entry.server_name.size(), entry.abbreviation ? entry.abbreviation->size() : 0) + 2;
}

// Applies a run's items in order under the directory's hold: `place` gives where an item's
// departed login goes, `take` gets its upsert while its record is current. False when the peer's
// entry is not this connection's.
template <class Place, class Take>
bool apply_run(Data& data, const std::string& peer, std::uint64_t generation, std::span<const GuildUpsertItem> items,
               const RunNameTakenTest& is_name_taken, const Place& place, const Take& take) {
  auto found = data.peers.find(peer);
  if (found == data.peers.end() || found->second.generation != generation) return false;
  PeerEntry& entry = found->second;
  // Room for the whole run at once: a run of new users grows each table and the name bytes once,
  // not step by step.
  make_room(entry.users, items.size());
  make_room(data.display_index, items.size());
  make_room(data.alias_index, items.size());
  const std::size_t suffix = longest_suffix(entry);
  std::size_t bytes = 0;
  for (const auto& item : items) bytes += 2 * (2 * item.record->nick.size() + suffix) + item.record->client.size();
  entry.names.make_room(bytes);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto taken = [&](std::string_view key) { return is_name_taken(i, key); };
    std::optional<GuildRemoteUser>& replaced = place();
    take(upsert_into(data, entry, *items[i].record, items[i].nick_key, items[i].force_qualified, taken, replaced));
  }
  return true;
}

// Room for the names a run's outcomes copy out (display name, alias and client text of each),
// so that the run's bytes are not moved as they grow. Every shown name is the nick or the nick
// with one of its peer's two suffixes.
std::size_t run_name_bytes(const Data& data, const std::string& peer, std::span<const GuildUpsertItem> items) {
  auto found = data.peers.find(peer);
  if (found == data.peers.end()) return 0;
  const std::size_t suffix = longest_suffix(found->second);
  std::size_t bytes = 0;
  for (const auto& item : items) bytes += 2 * (item.record->nick.size() + suffix) + item.record->client.size();
  return bytes;
}

}  // namespace

PresenceResult<std::vector<UpsertOutcome>> GuildPresenceDirectory::upsert_remote_users(
    const std::string& peer, std::uint64_t generation, std::span<const GuildUpsertItem> items,
    const RunNameTakenTest& is_name_taken) {
  return state_->with([&](Data& data) {
    std::vector<UpsertOutcome> outcomes;
    outcomes.reserve(items.size());
    const auto place = [&]() -> std::optional<GuildRemoteUser>& { return outcomes.emplace_back().old_record; };
    const auto take = [&](Applied applied) { finish_full(outcomes.back(), applied); };
    if (!apply_run(data, peer, generation, items, is_name_taken, place, take)) outcomes.resize(items.size());
    return outcomes;
  });
}

PresenceResult<GuildUpsertRun> GuildPresenceDirectory::apply_remote_users(const std::string& peer,
                                                                          std::uint64_t generation,
                                                                          std::span<const GuildUpsertItem> items,
                                                                          const RunNameTakenTest& is_name_taken) {
  return state_->with([&](Data& data) {
    GuildUpsertRun run;
    run.outcomes.reserve(items.size());
    run.names.reserve(run_name_bytes(data, peer, items));
    std::vector<ArrivalNames> at(items.size());
    const auto place = [&]() -> std::optional<GuildRemoteUser>& { return run.outcomes.emplace_back().old_record; };
    const auto take = [&](Applied applied) {
      finish_lean(run.outcomes.back(), applied, run.names, at[run.outcomes.size() - 1]);
    };
    if (!apply_run(data, peer, generation, items, is_name_taken, place, take)) run.outcomes.resize(items.size());
    // The bytes are complete: the views can point into them now.
    const auto view = [&](std::pair<std::size_t, std::size_t> stretch) {
      return std::string_view(run.names.data() + stretch.first, stretch.second);
    };
    for (std::size_t i = 0; i < run.outcomes.size(); ++i) {
      if (!run.outcomes[i].arrival) continue;
      GuildArrival& arrival = *run.outcomes[i].arrival;
      if (arrival.display_name) arrival.display_name = view(at[i].display);
      if (arrival.alias) arrival.alias = view(at[i].alias);
      arrival.client = view(at[i].client);
    }
    return run;
  });
}

PresenceResult<std::optional<GuildRemoteUser>> GuildPresenceDirectory::remove_remote_user(const std::string& peer,
                                                                                         std::uint64_t generation,
                                                                                         std::string_view nick) {
  return state_->with([&](Data& data) -> std::optional<GuildRemoteUser> {
    auto found = data.peers.find(peer);
    if (found == data.peers.end() || found->second.generation != generation) return std::nullopt;
    PeerEntry& entry = found->second;
    const std::string key = encoding::lowercase_chars(nick);
    auto user = entry.users.find(data.probe(key));
    if (user == entry.users.end()) return std::nullopt;
    CompactUser& stored = *user->record;
    unindex(data, stored);
    GuildRemoteUser removed = expand(stored);
    entry.users.erase(user);
    release(entry, stored);
    compact_if_mostly_dead(entry);
    return removed;
  });
}

PresenceResult<std::optional<std::pair<GuildRemoteUser, GuildRemoteUser>>>
GuildPresenceDirectory::requalify_display_name(std::string_view display_key, const NameTakenTest& is_name_taken) {
  using Pair = std::pair<GuildRemoteUser, GuildRemoteUser>;
  return state_->with([&](Data& data) -> std::optional<Pair> {
    auto indexed = data.display_index.find(data.probe(display_key));
    if (indexed == data.display_index.end()) return std::nullopt;
    CompactUser& stored = *indexed->record;
    PeerEntry& entry = *stored.owner;
    if (!stored.has_display || encoding::lowercase_chars(name_of(stored, &CompactUser::display)) !=
                                   encoding::lowercase_chars(name_of(stored, &CompactUser::nick))) {
      return std::nullopt;
    }
    data.display_index.erase(indexed);
    std::optional<std::string> own_alias_key;
    if (stored.has_alias) own_alias_key = std::string(name_of(stored, &CompactUser::alias_key));
    GuildRemoteUser old = expand(stored);
    const std::size_t named_before = presence_records::bytes_named(stored);
    QualifiedName bare{old.nick, std::string(name_of(stored, &CompactUser::nick_key))};
    bare.hash = data.hash(bare.key);
    const QualifiedName first = first_qualified_name(data, entry, old.nick, bare.key);
    stored.has_display = false;
    std::optional<QualifiedName> second;
    if (const QualifiedName* chosen =
            choose_qualified_name(data, entry, old.nick, bare, first, second, own_alias_key, is_name_taken)) {
      stored.has_display = true;
      std::tie(stored.display, stored.display_key) = add_name(entry.names, chosen->name, chosen->key);
      file_under(data.display_index, chosen->hash, stored);
    }
    entry.names.forget(named_before);
    entry.names.count(presence_records::bytes_named(stored));
    compact_if_mostly_dead(entry);
    return Pair(std::move(old), expand(stored));
  });
}

PresenceResult<std::optional<GuildRemoteUser>> GuildPresenceDirectory::join_remote_channel(
    const std::string& peer, std::uint64_t generation, std::string_view nick, const std::string& channel_key,
    const std::string& channel_name) {
  return state_->with([&](Data& data) -> std::optional<GuildRemoteUser> {
    CompactUser* user = peer_user_of(data, peer, generation, nick);
    if (user == nullptr) return std::nullopt;
    auto& channels = user->owner->channels[user];
    if (!channels.try_emplace(channel_key, channel_name).second) return std::nullopt;
    user->in_channels = true;
    return expand(*user);
  });
}

PresenceResult<std::optional<std::pair<GuildRemoteUser, std::string>>> GuildPresenceDirectory::part_remote_channel(
    const std::string& peer, std::uint64_t generation, std::string_view nick, const std::string& channel_key) {
  return state_->with([&](Data& data) -> std::optional<std::pair<GuildRemoteUser, std::string>> {
    CompactUser* user = peer_user_of(data, peer, generation, nick);
    if (user == nullptr || !user->in_channels) return std::nullopt;
    auto& entry_channels = user->owner->channels;
    auto of_user = entry_channels.find(user);
    if (of_user == entry_channels.end()) return std::nullopt;
    auto joined = of_user->second.find(channel_key);
    if (joined == of_user->second.end()) return std::nullopt;
    std::string stored = std::move(joined->second);
    of_user->second.erase(joined);
    if (of_user->second.empty()) {
      entry_channels.erase(of_user);
      user->in_channels = false;
    }
    return std::pair{expand(*user), std::move(stored)};
  });
}

}  // namespace korvane::guild
