#pragma once
// The guild's picture of the users online on its peers: one entry per attached peer connection,
// holding the users that peer announced, and the names under which they are seen here. A user
// is shown under its bare nickname while that name is free on this server, otherwise qualified
// with its peer's abbreviation (or server name) in round brackets, as joe(AB). Two indexes, by
// display name and by alias, find a user by the name a local user types. One mutex guards it
// all; every operation holds it for its whole run, calls out only to the caller's name test and
// hands back copies.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guild/wire/guild_message.hpp"

namespace korvane::guild {

// One user a guild peer announced; always handed out as a copy.
struct GuildRemoteUser {
  std::string peer;  // the peer table's key of the hosting peer
  std::string nick;  // as announced
  std::string client;
  std::optional<std::string> display_name;  // none: no free name was found
  std::optional<std::string> alias;         // nick(abbreviation), or nick(server name)
  std::int64_t login_time = 0;
  std::map<std::string, std::string> channels;  // channel key to the name the peer wrote
  std::uint32_t shared_files = 0;
  std::uint32_t flags = 0;
  std::uint8_t level = 0;
  std::uint8_t speed = 0;

  bool cloaked() const { return (flags & 1U) != 0; }
  friend bool operator==(const GuildRemoteUser&, const GuildRemoteUser&) = default;
};

enum class PresenceError : std::uint8_t { LockPoisoned };

template <class T>
using PresenceResult = std::expected<T, PresenceError>;

enum class UpsertKind : std::uint8_t { Added, Refreshed, Replaced, PeerNotAttached };

struct UpsertOutcome {
  UpsertKind kind = UpsertKind::PeerNotAttached;
  std::optional<GuildRemoteUser> old_record;  // Replaced only
  std::optional<GuildRemoteUser> new_record;  // Added, Refreshed, Replaced
};

enum class NameUse : std::uint8_t { InUse, Free, Poisoned };

// Whether a name key belongs to somebody else on this server; asked under the directory's mutex.
using NameTakenTest = std::function<bool(std::string_view name_key)>;

// One announcement of a run applied under one hold of the directory.
struct GuildUpsertItem {
  const UserOnline* record = nullptr;
  bool force_qualified = false;
  const std::string* nick_key = nullptr;  // the nick folded, when the caller has it at hand
};
// The same test for the item at this place of the run.
using RunNameTakenTest = std::function<bool(std::size_t item, std::string_view name_key)>;

// Of a user a run has just filed, what its arrival tells others: the hot-list notice (the display
// name, the speed, the cloak) and the link record (the alias, the client text and the counts).
// The views point into the run's own bytes.
struct GuildArrival {
  std::optional<std::string_view> display_name;
  std::optional<std::string_view> alias;
  std::string_view client;
  std::int64_t login_time = 0;
  std::uint32_t shared_files = 0;
  std::uint32_t flags = 0;
  std::uint8_t level = 0;
  std::uint8_t speed = 0;

  bool cloaked() const { return (flags & 1U) != 0; }
};

struct GuildRunOutcome {
  static constexpr std::uint32_t kNoDeparture = UINT32_MAX;

  // Written out so that a run's outcomes are not zeroed whole (the arrival's room included)
  // before their members are set: only the engaged flag, the kind and the departure need a value.
  GuildRunOutcome() {}  // NOLINT(modernize-use-equals-default)

  UpsertKind kind = UpsertKind::PeerNotAttached;
  std::optional<GuildArrival> arrival;  // Added, Refreshed, Replaced
  // Replaced only: the departed login's place among the run's departed logins.
  std::uint32_t departed = kNoDeparture;
  // Refreshed only: the announcement changed what others are shown of the login (its shared
  // files, speed, level, flags or client).
  bool counts_changed = false;
};

// The outcomes of a run in its order, with the bytes their arrivals point into: keep it whole
// while the views are read. Moving it keeps them valid; a copy would point into the original, so
// it cannot be copied. The logins the run replaced come back whole, apart from the outcomes, so
// that an outcome keeps no room for one.
struct GuildUpsertRun {
  GuildUpsertRun() = default;
  GuildUpsertRun(GuildUpsertRun&&) noexcept = default;
  GuildUpsertRun& operator=(GuildUpsertRun&&) noexcept = default;
  GuildUpsertRun(const GuildUpsertRun&) = delete;
  GuildUpsertRun& operator=(const GuildUpsertRun&) = delete;

  // The login an outcome replaced; null when it replaced none.
  GuildRemoteUser* departed_login(const GuildRunOutcome& outcome) {
    return outcome.departed == GuildRunOutcome::kNoDeparture ? nullptr : &departed[outcome.departed];
  }

  std::vector<GuildRunOutcome> outcomes;
  std::vector<GuildRemoteUser> departed;  // in the run's order
  std::unique_ptr<char[]> names;          // the bytes the arrivals' views point into
};

// Where a name typed here leads: the hosting peer and the nickname there.
struct GuildTarget {
  std::string peer;
  std::string nick;
  friend bool operator==(const GuildTarget&, const GuildTarget&) = default;
};

// "nick(suffix)".
std::string qualify_guild_nick(std::string_view nick, std::string_view suffix);
// The name key of "nick(suffix)" from the keys of its two parts, equal to folding it whole.
std::string qualified_guild_nick_key(std::string_view nick, std::string_view nick_key, std::string_view suffix,
                                     std::string_view suffix_key);

class GuildPresenceDirectory {
 public:
  GuildPresenceDirectory();
  ~GuildPresenceDirectory();
  GuildPresenceDirectory(const GuildPresenceDirectory&) = delete;
  GuildPresenceDirectory& operator=(const GuildPresenceDirectory&) = delete;

  // A new empty entry for the peer; the users of the entry it replaces come back. An entry of a
  // newer connection (a higher generation) stays as it is, and nothing comes back.
  PresenceResult<std::vector<GuildRemoteUser>> attach_peer(const std::string& peer, const std::string& server_name,
                                                           const std::optional<std::string>& abbreviation,
                                                           std::uint64_t generation);
  // The entry's users when it still carries this generation; else nothing changes.
  PresenceResult<std::vector<GuildRemoteUser>> detach_peer_if_current(const std::string& peer,
                                                                       std::uint64_t generation);
  PresenceResult<UpsertOutcome> upsert_remote_user(const std::string& peer, std::uint64_t generation,
                                                   const UserOnline& record, bool force_qualified,
                                                   const NameTakenTest& is_name_taken);
  // The items applied in order, each exactly as upsert_remote_user would, under one hold: the
  // outcomes in the same order.
  PresenceResult<std::vector<UpsertOutcome>> upsert_remote_users(const std::string& peer, std::uint64_t generation,
                                                                 std::span<const GuildUpsertItem> items,
                                                                 const RunNameTakenTest& is_name_taken);
  // The same run with the same effects, handing back of each user filed only what its arrival
  // tells (a departed login still comes back whole): no full user is built for a new one.
  PresenceResult<GuildUpsertRun> apply_remote_users(const std::string& peer, std::uint64_t generation,
                                                    std::span<const GuildUpsertItem> items,
                                                    const RunNameTakenTest& is_name_taken);
  PresenceResult<std::optional<GuildRemoteUser>> remove_remote_user(const std::string& peer, std::uint64_t generation,
                                                                    std::string_view nick);
  // A user shown under its bare nickname gets a qualified display name (or none); the old and
  // the new record.
  PresenceResult<std::optional<std::pair<GuildRemoteUser, GuildRemoteUser>>> requalify_display_name(
      std::string_view display_key, const NameTakenTest& is_name_taken);

  // By display name, by alias, then by the qualified form nick(server name or abbreviation).
  PresenceResult<std::optional<GuildRemoteUser>> find_guild_user(std::string_view name) const;
  // By alias alone (as linked servers know guild users): no display name, no qualified form.
  PresenceResult<std::optional<GuildRemoteUser>> find_guild_user_by_alias(std::string_view name) const;
  // As find_guild_user; else a qualified name whose suffix names an attached peer and whose nick
  // is a valid guild token leads to that peer, announced or not.
  PresenceResult<std::optional<GuildTarget>> resolve_guild_target(std::string_view name) const;
  NameUse display_name_in_use(std::string_view name_key) const;
  NameUse alias_in_use(std::string_view name_key) const;
  PresenceResult<std::optional<GuildRemoteUser>> find_peer_user(const std::string& peer, std::uint64_t generation,
                                                                std::string_view nick) const;
  // Whether the peer's entry (this generation) holds the nick (folded); copies nothing.
  PresenceResult<bool> holds_peer_user(const std::string& peer, std::uint64_t generation, std::string_view nick) const;
  // Whether the peer's entry (this generation) holds the nick, as written, with this login time.
  PresenceResult<bool> holds_login(const std::string& peer, std::uint64_t generation, std::string_view nick,
                                   std::int64_t login_time) const;
  PresenceResult<std::vector<GuildRemoteUser>> guild_users_of_peer(const std::string& peer) const;
  // How many users the peer's entry holds, and the sum of their shared-file counts; 0 for a peer
  // without an entry. Each is kept by the entry, so neither walks the users.
  PresenceResult<std::uint64_t> count_peer_users(const std::string& peer) const;
  PresenceResult<std::uint64_t> sum_peer_shared_files(const std::string& peer) const;
  PresenceResult<std::vector<GuildRemoteUser>> all_guild_users() const;
  PresenceResult<std::vector<GuildRemoteUser>> guild_channel_members(std::string_view channel_key) const;

  // A peer's user (this generation, nick folded) enters a channel: the record after the change,
  // or nothing when the user is unknown or already holds the channel key.
  PresenceResult<std::optional<GuildRemoteUser>> join_remote_channel(const std::string& peer, std::uint64_t generation,
                                                                     std::string_view nick, const std::string& channel_key,
                                                                     const std::string& channel_name);
  // It leaves: the record after the change with the name stored at the join, or nothing when
  // the user or the membership is unknown.
  PresenceResult<std::optional<std::pair<GuildRemoteUser, std::string>>> part_remote_channel(
      const std::string& peer, std::uint64_t generation, std::string_view nick, const std::string& channel_key);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace korvane::guild
