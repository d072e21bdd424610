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

// A table's slot: a key's hash beside the record filed under it. A slot is two words, so the
// tables stay small enough to be looked up mostly in cache, and a key's text (in the record's
// byte store) is read only when its hash matches. Each name is hashed once (keyed SipHash) and
// never again, neither for the other tables nor when a table grows. An index's record may be set
// to another record filed under the same key (an alias taken over), which changes neither hash
// nor key.
struct IndexSlot {
  std::size_t hash = 0;
  mutable CompactUser* record = nullptr;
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
std::string_view key_text(const Slot& slot);

template <KeyField Field>
struct SameKey {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return a.hash == b.hash && key_text<Field>(a) == key_text<Field>(b);
  }
};

// Open-addressing tables: a look-up touches one group of slots instead of a chain of separately
// allocated nodes. Every removal of a record takes out the index entries that point at it first.
template <KeyField Field>
using IndexTable = boost::unordered_flat_set<IndexSlot, StoredHash, SameKey<Field>>;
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
  presence_tables::UserTable users;  // by folded nick, into `records`
  std::uint64_t generation = 0;
  RecordStore records;
  NameBytes names;
  std::unordered_map<const CompactUser*, std::map<std::string, std::string>> channels;
};

}  // namespace presence_records

namespace presence_tables {

using presence_records::PeerEntry;

template <KeyField Field, class Slot>
std::string_view key_text(const Slot& slot) {
  const CompactUser& user = *slot.record;
  return user.owner->names.view(user.*Field);
}

inline std::string_view name_of(const CompactUser& user, Text CompactUser::*field) {
  return user.owner->names.view(user.*field);
}

struct Data {
  std::unordered_map<std::string, PeerEntry, remote_user_directory::KeyedStringHash> peers;
  DisplayIndex display_index;
  AliasIndex alias_index;
  remote_user_directory::KeyedStringHash hash;  // one random key for the name tables

  KeyProbe probe(std::string_view key) const { return KeyProbe{key, hash(key)}; }
};

// The user as every query hands it out: a copy built from the record.
GuildRemoteUser expand(const CompactUser& user);

// The record of a peer's table for a nick as announced (folded here); null when none.
CompactUser* find_nick(const Data& data, const UserTable& users, std::string_view nick);

// The record an index files under a key; null when none.
template <class Index>
CompactUser* indexed_user(const Index& index, const KeyProbe& probe) {
  auto found = index.find(probe);
  return found == index.end() ? nullptr : found->record;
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
