#pragma once
// Whether a nickname may be taken: the console user's name, the fixed service and level words,
// the six level display names and the user-id blacklist reserve names here; a guild, when the
// server belongs to one, holds further names. Also how a guild user's suffixed display name
// "nick(abbr)" is split back into the nickname and the guild peer it comes from.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/control/full_settings_record.hpp"
#include "settings/control/live_cells.hpp"
#include "storage/policy_lists/user_id_blacklist.hpp"

namespace korvane::user_lookup {

// What a guild says about names; absent when the server is in no guild. A poisoned guild lock
// answers true (held) in both.
class GuildNameHolder {
 public:
  virtual ~GuildNameHolder() = default;
  // The guild's own name rules hold the name.
  virtual bool reserves_name(std::string_view name) const = 0;
  // A guild user is present under the folded name.
  virtual bool presence_has_name(std::string_view folded_name) const = 0;
  // The guild knows the name as typed: a guild user found by it, or a nick qualified with a
  // configured peer's server name or abbreviation, as kim(AB), whether or not that user is online.
  virtual bool knows_name(std::string_view name) const = 0;
};

// The inputs of the check; every pointer may be null (no console user, no blacklist, no guild,
// no settings record).
struct ReservedNameSources {
  std::shared_ptr<open_nap_settings::ConsoleUsernameCell> console_nick;
  std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>> level_names;
  std::shared_ptr<const policy_lists::UserIdBlacklist> blacklist;
  std::shared_ptr<const GuildNameHolder> guild;
  // The settings record each save replaces: the blacklist switch is read from it per check, so a
  // save that turns the blacklist on or off reaches the check at once, as it reaches the login.
  // Absent (or poisoned), blacklist_enabled is the switch.
  std::shared_ptr<const open_nap_settings::FullSettingsRecord> settings;
  bool blacklist_enabled = false;
};

// Whether the blacklist is to be consulted now: the switch of the record in force.
bool blacklist_in_force(const ReservedNameSources& sources);

// The sixteen fixed words, already folded.
std::span<const std::string_view> reserved_words();

// The display name of a level (0 to 5) from the live level names; a poisoned cell or a level
// above 5 gives the built-in name (of level 5 for the latter).
std::string level_display_name(rt::Mutex<open_nap_settings::RoleDisplayNames>& names, std::uint8_t level);

// The console nickname, a fixed word, a level display name (all under the name fold) or, while
// the blacklist is in force, a blacklisted fragment.
bool is_reserved_nickname(const ReservedNameSources& sources, std::string_view name);
// The reserved names of one moment read once and folded, for many checks in a row (a run of a
// guild peer's announcements): each check is then a few comparisons of lengths and bytes, with
// no lock and no fold of the fixed words, the console name or the level names. The blacklist is
// still asked at each check while it is in force. `sources` must outlive the snapshot.
class ReservedNameSnapshot {
 public:
  explicit ReservedNameSnapshot(const ReservedNameSources& sources);
  // What is_reserved_nickname(sources, name) answers while the console name and the level names
  // stay as they were read.
  bool holds(std::string_view name) const;

 private:
  bool blacklisted(std::string_view name) const;

  // Whether an entry of `size` bytes (under 64) may begin with `first`: a clear bit rules it out.
  bool may_start(std::size_t size, char first) const;

  const ReservedNameSources* sources_;
  std::vector<std::string> folded_;  // the fixed words, the console name and the level names, by length
  std::uint64_t lengths_ = 0;        // bit n: an entry of n bytes
  std::array<std::uint64_t, 4> starts_{};  // a bit for each length and first byte of an entry under 64 bytes
  bool has_long_ = false;                  // an entry of 64 bytes or more
};

// Reserved, or held by the guild's name rules or by a guild user present under that name.
bool is_nickname_unavailable(const ReservedNameSources& sources, std::string_view name);
// Reserved, or held by the guild's name rules only.
bool is_nickname_reserved_or_guild_held(const ReservedNameSources& sources, std::string_view name);

struct GuildPeerName {
  std::string server_name;
  std::optional<std::string> abbreviation;
};

struct GuildSuffixedNick {
  const GuildPeerName* peer = nullptr;
  std::size_t open_paren = 0;  // the bare nickname is the display name up to here
};

// "nick(abbr)": the first peer whose server name or abbreviation folds to the folded text between
// the last "(" and the final ")"; none without a final ")", with nothing between, or no match.
std::optional<GuildSuffixedNick> split_guild_suffixed_nick(std::span<const GuildPeerName> peers,
                                                           std::string_view display_name);

}  // namespace korvane::user_lookup
