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

#include <boost/unordered/unordered_flat_map.hpp>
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

// A name as one stretch of bytes or two read one after the other: a user's alias and its key
// are its nick's (or its nick key's) bytes followed by its peer's suffix.
struct JoinedText {
  std::string_view head;
  std::string_view tail;

  std::size_t size() const { return head.size() + tail.size(); }
  std::string text() const {
    std::string joined;
    joined.reserve(size());
    joined.append(head).append(tail);
    return joined;
  }
  // The same bytes, however each side is cut in two.
  friend bool operator==(const JoinedText& a, const JoinedText& b) {
    if (a.size() != b.size()) return false;
    if (a.tail.empty() && b.tail.empty()) return a.head == b.head;
    const bool a_shorter = a.head.size() <= b.head.size();
    const JoinedText& shorter = a_shorter ? a : b;
    const JoinedText& longer = a_shorter ? b : a;
    // The longer head is the shorter head followed by the start of the shorter one's tail.
    const std::size_t cut = longer.head.size() - shorter.head.size();
    return longer.head.substr(0, shorter.head.size()) == shorter.head &&
           longer.head.substr(shorter.head.size()) == shorter.tail.substr(0, cut) &&
           longer.tail == shorter.tail.substr(cut);
  }
};

// Which name of a record a table files it under (defined below, with the peers' entries).
struct NickKey {
  static JoinedText of(const CompactUser& user);
};
struct DisplayKey {
  static JoinedText of(const CompactUser& user);
};
struct AliasKey {
  static JoinedText of(const CompactUser& user);
};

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

// Equality of a probe or a slot with a slot: the half hashes first, the texts only when those
// agree, a slot's text read through the record store.
template <class KeyOf>
struct SameKey {
  using is_transparent = void;
  const RecordStore* records = nullptr;

  static std::uint32_t tag(const KeyProbe& probe) { return static_cast<std::uint32_t>(probe.hash); }
  static std::uint32_t tag(const IndexSlot& slot) { return slot.tag; }
  JoinedText text(const KeyProbe& probe) const { return JoinedText{probe.text, {}}; }
  JoinedText text(const IndexSlot& slot) const { return KeyOf::of(records->at(slot.number)); }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return tag(a) == tag(b) && text(a) == text(b);
  }
};

// Open-addressing tables: a look-up touches one group of slots instead of a chain of separately
// allocated nodes. Every removal of a record takes out the index entries that point at it first.
template <class KeyOf>
using IndexTable = boost::unordered_flat_set<IndexSlot, SlotHash, SameKey<KeyOf>>;

// An empty table whose slots are read through `records`.
template <class Table>
Table table_over(const RecordStore& records) {
  return Table(0, SlotHash{}, typename Table::key_equal{&records});
}
using UserTable = IndexTable<NickKey>;
using DisplayIndex = IndexTable<DisplayKey>;
using AliasIndex = IndexTable<AliasKey>;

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
  presence_tables::UserTable users;  // by folded nick, the users not filed bare
  std::uint64_t generation = 0;
  // Every user of the entry, filed bare or not, and the sum of their shared-file counts: kept as
  // users come, change and go, so that a status view reads them without walking the tables.
  std::uint64_t user_count = 0;
  std::uint64_t shared_files = 0;
  NameBytes names;
  std::unordered_map<const CompactUser*, std::map<std::string, std::string>> channels;
  // By record number, the alias keys of the users whose nicks are not ASCII (alias_key_stored),
  // in the name bytes.
  boost::unordered_flat_map<std::uint32_t, Text> alias_keys;
  // The client text a new user stored last, which the next new user running the same client
  // shares (most of a peer's users run one client); none after a compaction moved the bytes.
  std::optional<Text> last_client;
};

}  // namespace presence_records

namespace presence_tables {

using presence_records::PeerEntry;

inline std::string_view name_of(const CompactUser& user, Text CompactUser::*field) {
  return user.owner->names.view(user.*field);
}

// The user's alias, while has_alias: its nick followed by its peer's suffix.
inline JoinedText alias_of(const CompactUser& user) {
  return JoinedText{name_of(user, &CompactUser::nick), user.owner->alias_suffix};
}

// The alias's key, while has_alias: the nick's key followed by the suffix's key, or the alias
// folded whole as its entry keeps it for a nick that is not ASCII.
inline JoinedText alias_key_of(const CompactUser& user) {
  const PeerEntry& entry = *user.owner;
  if (user.alias_key_stored) {
    if (auto kept = entry.alias_keys.find(user.number); kept != entry.alias_keys.end()) {
      return JoinedText{entry.names.view(kept->second), {}};
    }
  }
  return JoinedText{name_of(user, &CompactUser::nick_key), entry.alias_suffix_key};
}

inline JoinedText NickKey::of(const CompactUser& user) { return JoinedText{name_of(user, &CompactUser::nick_key), {}}; }
inline JoinedText DisplayKey::of(const CompactUser& user) {
  return JoinedText{name_of(user, &CompactUser::display_key), {}};
}
inline JoinedText AliasKey::of(const CompactUser& user) { return alias_key_of(user); }

struct Data {
  presence_records::RecordStore records;  // every peer's users; kept longest, the tables read it
  std::unordered_map<std::string, PeerEntry, remote_user_directory::KeyedStringHash> peers;
  DisplayIndex display_index = table_over<DisplayIndex>(records);
  AliasIndex alias_index = table_over<AliasIndex>(records);
  remote_user_directory::KeyedStringHash hash;  // one random key for the name tables

  std::string composed;  // a name put together from its parts to be hashed, reused from user to user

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
