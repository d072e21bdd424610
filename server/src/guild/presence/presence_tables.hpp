#pragma once
// The presence directory's tables, shared by its changes and its look-ups: the peers' entries with
// their compact records, the users table of each entry and the two name indexes, each an
// open-addressing table of slots that hold a key's hash beside the record filed under it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>

#include "base/lock_rank/lock_rank.hpp"
#include "guild/presence/guild_presence_directory.hpp"
#include "guild/presence/presence_records.hpp"
#include "rt/sync/sync.hpp"
#include "state/remote_users/keyed_hash.hpp"

namespace korvane::guild {
namespace presence_tables {

using presence_records::CompactUser;
using presence_records::NameBytes;
using presence_records::RecordStore;
using presence_records::Text;

using KeyField = Text CompactUser::*;

// A look-up by a key's text and its hash, without a copy of the text.
struct KeyProbe {
  std::string_view text;
  std::size_t hash = 0;
};

// A table's slot: the low half of a key's hash beside the number of the record filed under it.
// A slot is eight bytes, so the tables stay small enough to be looked up mostly in cache, and a
// key's text (in the record's byte store) is read only when its half hash matches. Each name is
// hashed once (keyed SipHash) and never again, neither for the other tables nor when a table
// grows. An index's record may be set to another record filed under the same key (an alias taken
// over), which changes neither hash nor key.
struct IndexSlot {
  std::uint32_t tag = 0;
  mutable std::uint32_t number = 0;

  static IndexSlot of(std::size_t hash, std::uint32_t number) {
    return IndexSlot{static_cast<std::uint32_t>(hash), number};
  }
};

// The table's position from the kept half, spread over all the bits the table reads.
struct SlotHash {
  using is_transparent = void;
  using is_avalanching = void;
  static std::size_t spread(std::uint32_t tag) { return std::size_t{tag} * 0x9E3779B97F4A7C15ULL; }
  std::size_t operator()(const IndexSlot& slot) const { return spread(slot.tag); }
  std::size_t operator()(const KeyProbe& probe) const { return spread(static_cast<std::uint32_t>(probe.hash)); }
};

template <KeyField Field>
std::string_view slot_text(const RecordStore& records, const IndexSlot& slot);

// Equality of a probe or a slot with a slot: the half hashes first, the texts only when those
// agree, a slot's text read through the record store.
template <KeyField Field>
struct SameKey {
  using is_transparent = void;
  const RecordStore* records = nullptr;

  static std::uint32_t tag(const KeyProbe& probe) { return static_cast<std::uint32_t>(probe.hash); }
  static std::uint32_t tag(const IndexSlot& slot) { return slot.tag; }
  std::string_view text(const KeyProbe& probe) const { return probe.text; }
  std::string_view text(const IndexSlot& slot) const { return slot_text<Field>(*records, slot); }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return tag(a) == tag(b) && text(a) == text(b);
  }
};

// Open-addressing tables: a look-up touches one group of slots instead of a chain of separately
// allocated nodes. Every removal of a record takes out the index entries that point at it first.
template <KeyField Field>
using IndexTable = boost::unordered_flat_set<IndexSlot, SlotHash, SameKey<Field>>;

// An empty table whose slots are read through `records`.
template <class Table>
Table table_over(const RecordStore& records) {
  return Table(0, SlotHash{}, typename Table::key_equal{&records});
}
using UserTable = IndexTable<&CompactUser::nick_key>;
using DisplayIndex = IndexTable<&CompactUser::display_key>;
using AliasIndex = IndexTable<&CompactUser::alias_key>;

}  // namespace presence_tables

namespace presence_records {

// A peer's entry: its names, its users' records and their name bytes, and the channels of the
// few users that joined any (most join none during an initial exchange).
struct PeerEntry {
  std::string peer;  // the peer table's key, kept once for all its users
  std::string server_name;
  std::optional<std::string> abbreviation;
  std::string server_key;            // server_name folded
  std::string abbreviation_key;      // the abbreviation folded, when there is one
  std::string alias_suffix;          // "(abbreviation)", or "(server name)" without one
  std::string alias_suffix_key;      // alias_suffix folded
  bool alias_suffix_is_key = false;  // alias_suffix folds to itself
  presence_tables::UserTable users;  // by folded nick, the users not filed bare
  std::uint64_t generation = 0;
  NameBytes names;
  std::unordered_map<const CompactUser*, std::map<std::string, std::string>> channels;
};

}  // namespace presence_records

namespace presence_tables {

using presence_records::PeerEntry;

template <KeyField Field>
std::string_view slot_text(const RecordStore& records, const IndexSlot& slot) {
  const CompactUser& user = records.at(slot.number);
  return user.owner->names.view(user.*Field);
}

inline std::string_view name_of(const CompactUser& user, Text CompactUser::*field) {
  return user.owner->names.view(user.*field);
}

struct Data {
  presence_records::RecordStore records;  // every peer's users; kept longest, the tables read it
  std::unordered_map<std::string, PeerEntry, remote_user_directory::KeyedStringHash> peers;
  DisplayIndex display_index = table_over<DisplayIndex>(records);
  AliasIndex alias_index = table_over<AliasIndex>(records);
  remote_user_directory::KeyedStringHash hash;  // one random key for the name tables

  KeyProbe probe(std::string_view key) const { return KeyProbe{key, hash(key)}; }
  CompactUser& user(const IndexSlot& slot) const { return records.at(slot.number); }
};

// The user as every query hands it out: a copy built from the record.
GuildRemoteUser expand(const CompactUser& user);

// A peer's user by its nick's key: the display index holds it when it is filed bare, the
// peer's table otherwise; null when none.
CompactUser* peer_user_by_key(const Data& data, const PeerEntry& entry, const KeyProbe& probe);

// The same for a nick as announced (folded here).
CompactUser* find_nick(const Data& data, const PeerEntry& entry, std::string_view nick);

// Calls `visit` with every user of the peer: those of its table, then those filed bare.
template <class Visit>
void for_each_peer_user(const Data& data, const PeerEntry& entry, const Visit& visit) {
  for (const auto& slot : entry.users) visit(data.user(slot));
  for (const auto& slot : data.display_index) {
    CompactUser& user = data.user(slot);
    if (user.filed_bare && user.owner == &entry) visit(user);
  }
}

// Every user of every peer.
template <class Visit>
void for_each_user(const Data& data, const Visit& visit) {
  for (const auto& [key, peer] : data.peers) {
    for (const auto& slot : peer.users) visit(data.user(slot));
  }
  for (const auto& slot : data.display_index) {
    CompactUser& user = data.user(slot);
    if (user.filed_bare) visit(user);
  }
}

// The record an index files under a key; null when none.
template <class Index>
CompactUser* indexed_user(const Data& data, const Index& index, const KeyProbe& probe) {
  auto found = index.find(probe);
  return found == index.end() ? nullptr : &data.user(*found);
}

// A peer's user by its current connection and nick; null when none.
CompactUser* peer_user_of(const Data& data, const std::string& peer, std::uint64_t generation, std::string_view nick);

// The attached peer a qualified name's suffix names, with the nick part.
std::optional<std::pair<const PeerEntry*, std::string_view>> qualified_peer(const Data& data, std::string_view name);

// By display name, by alias, then by the qualified form nick(server name or abbreviation).
const CompactUser* find_user(const Data& data, std::string_view name);

}  // namespace presence_tables

struct GuildPresenceDirectory::State {
  rt::Mutex<presence_tables::Data> data;

  template <class F>
  auto with(F&& f) {
    lock_rank::RankGuard rank{lock_rank::LockRank::GuildPresence};
    auto result = data.with(std::forward<F>(f));
    using Value = typename decltype(result)::value_type;
    return result ? PresenceResult<Value>(std::move(*result))
                  : PresenceResult<Value>(std::unexpected(PresenceError::LockPoisoned));
  }
};

}  // namespace korvane::guild
