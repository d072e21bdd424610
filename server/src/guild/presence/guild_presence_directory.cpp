#include "guild/presence/guild_presence_directory.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>

#include "ascii_case.hpp"
#include "guild/presence/presence_display_names.hpp"
#include "guild/presence/presence_tables.hpp"
#include "guild/wire/guild_fields.hpp"
#include "name_key.hpp"

namespace korvane::guild {
namespace {

using presence_names::add_alias;
using presence_names::add_name;
using presence_names::choose_qualified_name;
using presence_names::first_qualified_name;
using presence_names::QualifiedName;
using presence_names::shown_bare;
using presence_tables::alias_key_of;
using presence_tables::alias_of;
using presence_tables::CompactUser;
using presence_tables::Data;
using presence_tables::expand;
using presence_tables::IndexSlot;
using presence_tables::JoinedText;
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
  if (found != index.end() && found->number == user.number) index.erase(found);
}

void unindex(Data& data, const CompactUser& user) {
  erase_if_names(data, data.display_index, user.has_display, name_of(user, &CompactUser::display_key), user);
  if (user.has_alias) erase_if_names(data, data.alias_index, true, alias_key_of(user).text(), user);
}

// Files the record under a key it was given; an entry of the key that points elsewhere is
// taken over.
template <class Index>
void file_under(Index& index, std::size_t hash, CompactUser& user) {
  auto [slot, inserted] = index.insert(IndexSlot::of(hash, user.number));
  if (!inserted) slot->number = user.number;
}

// Gives back the store of a peer's name bytes once most of it is left over from users gone or
// names changed.
void compact_if_mostly_dead(const Data& data, PeerEntry& entry) {
  if (!entry.names.mostly_dead()) return;
  std::vector<CompactUser*> users;
  presence_tables::for_each_peer_user(data, entry, [&](CompactUser& user) { users.push_back(&user); });
  std::vector<Text*> alias_keys;
  alias_keys.reserve(entry.alias_keys.size());
  for (auto& [number, key] : entry.alias_keys) alias_keys.push_back(&key);
  presence_records::compact_names(entry.names, users, alias_keys);
  entry.last_client.reset();
}

// A record leaves its entry: its channels and its place go, its bytes are left to the next
// compaction.
void release(Data& data, PeerEntry& entry, CompactUser& user) {
  --entry.user_count;
  entry.shared_files -= user.shared_files;
  if (user.in_channels) entry.channels.erase(&user);
  if (user.alias_key_stored) {
    if (auto kept = entry.alias_keys.find(user.number); kept != entry.alias_keys.end()) {
      entry.names.forget(kept->second.size);
      entry.alias_keys.erase(kept);
    }
  }
  entry.names.forget(presence_records::bytes_named(user));
  data.records.give_back(user);
}

std::vector<GuildRemoteUser> detach(Data& data, const std::string& peer) {
  std::vector<GuildRemoteUser> users;
  auto found = data.peers.find(peer);
  if (found == data.peers.end()) return users;
  // Collected first: taking a user out of the display index while walking it would skip others.
  std::vector<CompactUser*> records;
  presence_tables::for_each_peer_user(data, found->second, [&](CompactUser& user) { records.push_back(&user); });
  users.reserve(records.size());
  for (CompactUser* user : records) {
    unindex(data, *user);
    users.push_back(expand(*user));
    data.records.give_back(*user);
  }
  data.peers.erase(found);
  return users;
}

// The announcement's counts and flags, which a refresh takes over too.
void take_counts(CompactUser& user, const UserOnline& online) {
  user.login_time = online.login_time;
  user.shared_files = online.shared;
  user.flags = online.flags;
  user.level = static_cast<std::uint8_t>(online.level);
  user.speed = online.speed;
}

// A new user's client text: the bytes of the one stored last when it is the same text, else new
// bytes. Whether it was shared comes back too, since the record names those bytes as well.
std::pair<Text, bool> store_client(PeerEntry& entry, std::string_view client) {
  if (entry.last_client && entry.names.view(*entry.last_client) == client) return {*entry.last_client, true};
  entry.last_client = entry.names.add(client);
  return {*entry.last_client, false};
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
// What one upsert did: the record now filed is valid until the next change of the directory.
struct Applied {
  UpsertKind kind = UpsertKind::PeerNotAttached;
  CompactUser* now = nullptr;
  bool counts_changed = false;  // Refreshed: the shared files, speed, level, flags or client
};

// The full outcome of an upsert whose departed login (Replaced) is already in `outcome`.
void finish_full(UpsertOutcome& outcome, Applied applied) {
  outcome.kind = applied.kind;
  if (applied.now != nullptr) outcome.new_record = expand(*applied.now);
}

// A login that the announcement replaces comes back whole in `replaced`.
template <class Taken>
Applied upsert_into(Data& data, PeerEntry& entry, const UserOnline& record, const std::string* nick_key,
                    bool force_qualified, const Taken& is_name_taken, std::optional<GuildRemoteUser>& replaced) {
  // The nick's key as the caller folded it, else folded here; hashed once for every table.
  std::string folded;
  if (nick_key == nullptr) folded = encoding::lowercase_chars(record.nick);
  const KeyProbe bare = data.probe(nick_key != nullptr ? std::string_view(*nick_key) : std::string_view(folded));
  bool replacing = false;
  if (CompactUser* existing = presence_tables::peer_user_by_key(data, entry, bare)) {
    CompactUser& old = *existing;
    if (name_of(old, &CompactUser::nick) == record.nick && old.login_time == record.login_time) {
      entry.shared_files = entry.shared_files - old.shared_files + record.shared;
      const bool client_changed = name_of(old, &CompactUser::client) != record.client;
      const bool counts_changed = client_changed || old.shared_files != record.shared || old.speed != record.speed ||
                                  old.flags != record.flags || old.level != static_cast<std::uint8_t>(record.level);
      take_counts(old, record);
      if (client_changed) {
        entry.names.forget(old.client.size);
        old.client = entry.names.add(record.client);
        entry.names.count(old.client.size);
        compact_if_mostly_dead(data, entry);
      }
      return Applied{UpsertKind::Refreshed, &old, counts_changed};
    }
    unindex(data, old);
    if (!old.filed_bare) entry.users.erase(entry.users.find(bare));
    replaced = expand(old);
    replacing = true;
    release(data, entry, old);
  }
  NameBytes& names = entry.names;
  const std::size_t before = names.size();
  CompactUser& stored = data.records.take();
  stored.owner = &entry;
  std::tie(stored.nick, stored.nick_key) = add_name(names, record.nick, bare.text);
  take_counts(stored, record);
  ++entry.user_count;
  entry.shared_files += stored.shared_files;
  bool client_shared = false;
  std::tie(stored.client, client_shared) = store_client(entry, record.client);
  const std::size_t alias_hash = add_alias(data, entry, record.nick, bare.text, stored);
  // A user shown under its bare nick is found by the display index's entry alone; any other
  // goes into its peer's table.
  if (!force_qualified && shown_bare(data, bare, stored, is_name_taken)) {
    stored.has_display = true;
    stored.filed_bare = true;
  } else {
    entry.users.insert(IndexSlot::of(bare.hash, stored.number));
    const QualifiedName first = first_qualified_name(data, entry, record.nick, bare.text);
    std::optional<QualifiedName> second;
    const QualifiedName* chosen =
        choose_qualified_name(data, entry, record.nick, bare.text, first, second, std::nullopt, is_name_taken);
    if (chosen != nullptr) {
      stored.has_display = true;
      std::tie(stored.display, stored.display_key) = add_name(names, chosen->name, chosen->key);
      file_under(data.display_index, chosen->hash, stored);
    }
  }
  // Live are the bytes the record names: those appended for it and a client text it shares.
  names.count(names.size() - before + (client_shared ? stored.client.size : 0));
  if (stored.has_alias) file_under(data.alias_index, alias_hash, stored);
  if (replacing) {
    compact_if_mostly_dead(data, entry);
    return Applied{UpsertKind::Replaced, &stored};
  }
  return Applied{UpsertKind::Added, &stored};
}

// The run's bytes as they are filled: room for every name the run may copy out, made once, so
// that a name's view points into it as soon as the name is copied.
struct RunBytes {
  char* next = nullptr;
  char* end = nullptr;

  std::string_view keep(JoinedText text) {
    assert(text.size() <= static_cast<std::size_t>(end - next));  // run_name_bytes bounds the run
    if (text.size() == 0) return {};
    char* const at = next;
    if (!text.head.empty()) std::memcpy(at, text.head.data(), text.head.size());
    if (!text.tail.empty()) std::memcpy(at + text.head.size(), text.tail.data(), text.tail.size());
    next += text.size();
    return {at, text.size()};
  }
};

// The lean outcome of one upsert, built in place, its names copied into the run's bytes. The
// arrival is built from its fields, so that its room is not zeroed whole before they are set.
void finish_lean(GuildRunOutcome& outcome, Applied applied, RunBytes& bytes) {
  outcome.kind = applied.kind;
  outcome.counts_changed = applied.counts_changed;
  if (applied.now == nullptr) return;
  const CompactUser& user = *applied.now;
  const auto kept = [&](bool shown, const auto& name) {
    return shown ? std::optional<std::string_view>(bytes.keep(name())) : std::nullopt;
  };
  const auto display = [&] { return JoinedText{name_of(user, &CompactUser::display), {}}; };
  const auto alias = [&] { return alias_of(user); };
  outcome.arrival.emplace(GuildArrival{.display_name = kept(user.has_display, display),
                                       .alias = kept(user.has_alias, alias),
                                       .client = bytes.keep(JoinedText{name_of(user, &CompactUser::client), {}}),
                                       .login_time = user.login_time,
                                       .shared_files = user.shared_files,
                                       .flags = user.flags,
                                       .level = user.level,
                                       .speed = user.speed});
}

}  // namespace

GuildPresenceDirectory::GuildPresenceDirectory() : state_(std::make_unique<State>()) {}
GuildPresenceDirectory::~GuildPresenceDirectory() = default;

PresenceResult<std::vector<GuildRemoteUser>> GuildPresenceDirectory::attach_peer(
    const std::string& peer, const std::string& server_name, const std::optional<std::string>& abbreviation,
    std::uint64_t generation) {
  return state_->with([&](Data& data) {
    // Connections of one peer attach in the order their tasks reach here, which need not be the
    // order they registered in: two that cross, each side dialling the other, register one after
    // the other, and the older one may come here last. The newer one's entry stays; the older one
    // is about to close as the duplicate, and its own detach then finds nothing of its own.
    if (const auto found = data.peers.find(peer); found != data.peers.end() && found->second.generation > generation) {
      return std::vector<GuildRemoteUser>{};
    }
    auto replaced = detach(data, peer);
    PeerEntry& entry = data.peers.try_emplace(peer).first->second;
    entry.users = presence_tables::table_over<presence_tables::UserTable>(data.records);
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
  // Room for the whole run at once: a run of new users grows each table once, not step by step.
  // The name bytes need none: their blocks never move.
  make_room(entry.users, items.size());
  make_room(data.display_index, items.size());
  make_room(data.alias_index, items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto taken = [&](std::string_view key) { return is_name_taken(i, key); };
    std::optional<GuildRemoteUser>& replaced = place();
    take(upsert_into(data, entry, *items[i].record, items[i].nick_key, items[i].force_qualified, taken, replaced));
  }
  return true;
}

// Room for the names a run's outcomes copy out (display name, alias and client text of each),
// so that the run's bytes are made once and never move. Every shown name is the nick or the
// nick with one of its peer's two suffixes.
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
    const std::size_t room = run_name_bytes(data, peer, items);
    run.names = std::make_unique_for_overwrite<char[]>(room);
    RunBytes bytes{run.names.get(), run.names.get() + room};
    // Where each upsert puts the login it replaces, moved from there into the run's list.
    std::optional<GuildRemoteUser> replaced;
    const auto place = [&]() -> std::optional<GuildRemoteUser>& {
      run.outcomes.emplace_back();
      replaced.reset();
      return replaced;
    };
    const auto take = [&](Applied applied) {
      GuildRunOutcome& outcome = run.outcomes.back();
      if (replaced) {
        outcome.departed = static_cast<std::uint32_t>(run.departed.size());
        run.departed.push_back(std::move(*replaced));
      }
      finish_lean(outcome, applied, bytes);
    };
    if (!apply_run(data, peer, generation, items, is_name_taken, place, take)) run.outcomes.resize(items.size());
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
    const presence_tables::KeyProbe probe = data.probe(key);
    CompactUser* user = presence_tables::peer_user_by_key(data, entry, probe);
    if (user == nullptr) return std::nullopt;
    CompactUser& stored = *user;
    unindex(data, stored);
    GuildRemoteUser removed = expand(stored);
    if (!stored.filed_bare) entry.users.erase(entry.users.find(probe));
    release(data, entry, stored);
    compact_if_mostly_dead(data, entry);
    return removed;
  });
}

PresenceResult<std::optional<std::pair<GuildRemoteUser, GuildRemoteUser>>>
GuildPresenceDirectory::requalify_display_name(std::string_view display_key, const NameTakenTest& is_name_taken) {
  using Pair = std::pair<GuildRemoteUser, GuildRemoteUser>;
  return state_->with([&](Data& data) -> std::optional<Pair> {
    auto indexed = data.display_index.find(data.probe(display_key));
    if (indexed == data.display_index.end()) return std::nullopt;
    CompactUser& stored = data.user(*indexed);
    PeerEntry& entry = *stored.owner;
    if (!stored.has_display || encoding::lowercase_chars(name_of(stored, &CompactUser::display)) !=
                                   encoding::lowercase_chars(name_of(stored, &CompactUser::nick))) {
      return std::nullopt;
    }
    data.display_index.erase(indexed);
    std::optional<std::string> own_alias_key;
    if (stored.has_alias) own_alias_key = alias_key_of(stored).text();
    GuildRemoteUser old = expand(stored);
    const std::size_t named_before = presence_records::bytes_named(stored);
    const std::string bare_key(name_of(stored, &CompactUser::nick_key));
    const std::size_t bare_hash = data.hash(bare_key);
    if (stored.filed_bare) {
      // The display index no longer finds the user by its nick: its peer's table does.
      stored.filed_bare = false;
      entry.users.insert(IndexSlot::of(bare_hash, stored.number));
    }
    const QualifiedName first = first_qualified_name(data, entry, old.nick, bare_key);
    stored.has_display = false;
    std::optional<QualifiedName> second;
    if (const QualifiedName* chosen =
            choose_qualified_name(data, entry, old.nick, bare_key, first, second, own_alias_key, is_name_taken)) {
      stored.has_display = true;
      std::tie(stored.display, stored.display_key) = add_name(entry.names, chosen->name, chosen->key);
      file_under(data.display_index, chosen->hash, stored);
    }
    entry.names.forget(named_before);
    entry.names.count(presence_records::bytes_named(stored));
    compact_if_mostly_dead(data, entry);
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
