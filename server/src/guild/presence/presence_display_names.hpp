#pragma once
// The names a guild user may be shown under here: the bare nick while it is free, else a
// qualified form, nick(abbreviation) then nick(server name); the first qualified form is also
// the user's alias. How a candidate is tried against both indexes and the caller's name test,
// and how the alias is written into its peer's name bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ascii_case.hpp"
#include "guild/presence/presence_tables.hpp"
#include "guild/wire/guild_fields.hpp"
#include "name_key.hpp"

namespace korvane::guild::presence_names {

using presence_tables::CompactUser;
using presence_tables::Data;
using presence_tables::IndexSlot;
using presence_tables::KeyProbe;
using presence_tables::NameBytes;
using presence_tables::PeerEntry;
using presence_tables::Text;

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

inline QualifiedName qualified_name(const Data& data, std::string_view nick, std::string_view nick_key,
                                    std::string_view suffix, std::string_view suffix_key) {
  QualifiedName name{qualify_guild_nick(nick, suffix), qualified_guild_nick_key(nick, nick_key, suffix, suffix_key)};
  name.hash = data.hash(name.key);
  return name;
}

// The qualified forms a user of this peer may be shown under are tried in this order: the
// abbreviation's, then the server name's. The first is also the user's alias; the second is
// made only when it is tried.
inline QualifiedName first_qualified_name(const Data& data, const PeerEntry& peer, std::string_view nick,
                                          std::string_view nick_key) {
  if (peer.abbreviation) return qualified_name(data, nick, nick_key, *peer.abbreviation, peer.abbreviation_key);
  return qualified_name(data, nick, nick_key, peer.server_name, peer.server_key);
}

// The qualified display name chosen among the candidates: `first`, or the server name's form,
// which is made into `second` only when it is tried; null when no free name was found.
template <class Taken>
const QualifiedName* choose_qualified_name(const Data& data, const PeerEntry& peer, std::string_view nick,
                                           std::string_view bare_key, const QualifiedName& first,
                                           std::optional<QualifiedName>& second,
                                           const std::optional<std::string>& own_alias_key,
                                           const Taken& is_name_taken) {
  if (key_available(data, first, own_alias_key, is_name_taken)) return &first;
  if (!peer.abbreviation) return nullptr;
  second.emplace(qualified_name(data, nick, bare_key, peer.server_name, peer.server_key));
  if (key_available(data, *second, own_alias_key, is_name_taken)) return &*second;
  return nullptr;
}

// Writes a name's text and key into the entry's bytes, the key sharing the text when they are
// the same bytes.
inline std::pair<Text, Text> add_name(NameBytes& names, std::string_view text, std::string_view key) {
  const Text stored = names.add(text);
  return {stored, key == text ? stored : names.add(key)};
}

// Whether an alias may be filed under the key: every alias key is a nick's key with a
// "(suffix)" after it, so a key that does not end in ')' is in no alias entry.
inline bool may_be_alias_key(std::string_view key) { return key.ends_with(')'); }

// Files the record under its bare nick as its display name when that name is free: the
// display index's own insertion answers whether the index holds the name; the alias index and
// the caller's test are asked after it, in that order, and a refusal takes the entry out again.
template <class Taken>
bool shown_bare(Data& data, const KeyProbe& bare, CompactUser& stored, const Taken& is_name_taken) {
  stored.display = stored.nick;
  stored.display_key = stored.nick_key;
  auto [slot, inserted] = data.display_index.insert(IndexSlot::of(bare.hash, stored.number));
  if (!inserted) return false;
  if ((may_be_alias_key(bare.text) && data.alias_index.contains(bare)) || is_name_taken(bare.text)) {
    data.display_index.erase(slot);
    return false;
  }
  return true;
}

// Whether the user has an alias, nick(abbreviation) or nick(server name): its nick followed by
// its peer's suffix, when that is a valid token; then the hash of the alias's key, else 0. The key
// of an ASCII nick is its nick's key joined to the suffix's, both at hand (alias_key_of), so
// neither the alias nor its key is written for the user; another nick's alias is folded whole, as
// qualified_guild_nick_key does, and that key is kept in the entry's bytes. The nick and its key
// are the record's own, already stored.
inline std::size_t add_alias(Data& data, PeerEntry& entry, std::string_view nick, std::string_view nick_key,
                             CompactUser& stored) {
  std::string& composed = data.composed;
  composed.assign(nick).append(entry.alias_suffix);
  stored.has_alias = is_valid_guild_token(composed);
  if (!stored.has_alias) return 0;
  if (encoding::is_ascii(nick)) {
    composed.assign(nick_key).append(entry.alias_suffix_key);
    return data.hash(composed);
  }
  const std::string key = encoding::lowercase_chars(composed);
  entry.alias_keys.insert_or_assign(stored.number, entry.names.add(key));
  stored.alias_key_stored = true;
  return data.hash(key);
}

}  // namespace korvane::guild::presence_names
