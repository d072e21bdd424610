#pragma once
// The ban store: adds, removes, changes, finds and sweeps the bans of main.sqlite and answers
// which active ban refuses a connecting user. Blocking; callers run it on the blocking pool.
// Every operation borrows a connection from the database (a reader or the writer) for its own
// length, except read_ban_pattern_pairs, which runs on the caller's. Each operation that commits a
// change of the bans marks the database's ban index stale (BanIndexCache::note_change).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/bans/ban_store_rows.hpp"
#include "storage/bans/ban_text_rules.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::bans {

// The input of insert_ban. The two time texts are stored as given (ban time text form).
struct NewBan {
  BanId id{};  // a fresh random version-4 UUID made by the caller
  std::optional<std::string> username;
  std::optional<std::string> ip_address;
  std::string admin;
  std::string reason;
  std::string banned_at_utc;
  std::optional<std::string> expires_at_utc;
  std::int64_t banned_at = 0;
  std::optional<std::int64_t> expires_at;
};

// The outcome of a change of expiry or reason that wrote something.
struct BanChange {
  BanRecord record;  // after the change
  bool expiry_changed = false;
  bool reason_changed = false;
};

// BanAlreadyExists when a ban with the same normal pair is stored (callers treat it as no
// failure of the store); InvalidAccountInput for control characters in admin, no pattern, both
// patterns "*" or a negative time.
[[nodiscard]] std::expected<void, db::StoreError> insert_ban(const db::MainDatabase& database, const NewBan& ban);

// Inserts the bans whose pair is not stored yet (nor earlier in the list), with fresh ids.
// A record with a negative or unwritable time or count, or with both patterns "*", fails the
// whole batch with InvalidAccountInput. Returns the number inserted.
[[nodiscard]] std::expected<std::uint64_t, db::StoreError> import_bans(const db::MainDatabase& database,
                                                         std::span<const ImportedBan> bans);

// Deletes every ban of the target's normal pair; returns them in rowid order (empty: none).
[[nodiscard]] std::expected<std::vector<BanRecord>, db::StoreError> delete_ban(const db::MainDatabase& database,
                                                                 std::string_view target);

// Changes the expiry (0 = never) and, when given and not empty, the reason of the first ban
// of the target. None when no ban matches or nothing would change.
[[nodiscard]] std::expected<std::optional<BanChange>, db::StoreError> change_ban_expiry(
    const db::MainDatabase& database, std::string_view target, std::int64_t expires_at,
    std::optional<std::string_view> reason);

// The first ban (lowest rowid) of the target's normal pair.
[[nodiscard]] std::expected<std::optional<BanRecord>, db::StoreError> find_bans_for_target(
    const db::MainDatabase& database, std::string_view target);

// The first ban in rowid order that is active at `now` (its expiry 0 or at least now) and
// whose address pattern applies to the address or whose user pattern matches the user name.
// Answered by the database's ban index (read again when stale); only the ban found is read from
// the database. record_ban_sync_attempt changes no pattern or expiry and leaves the index alone.
[[nodiscard]] std::expected<std::optional<BanRecord>, db::StoreError> find_matching_active_ban(
    const db::MainDatabase& database, std::string_view user_name, std::string_view address,
    std::int64_t now);

// What the login asks of the bans, answered from the ban index alone with no statement and no
// wait: none while the index is stale or was never built (the caller then asks the store on the
// blocking pool). Whether some ban applies as find_matching_active_ban finds one (which one, the
// store reads); whether some ban has expired as remove_expired_bans would remove one.
std::optional<bool> ban_applies_in_memory(const db::MainDatabase& database, std::string_view user_name,
                                          std::string_view address, std::int64_t now);
std::optional<bool> expired_ban_in_memory(const db::MainDatabase& database, std::int64_t now);
// Reads the ban index again when it is stale or was never read, so that the next logins are
// answered from memory. The caller holds no connection of the database. Blocking.
[[nodiscard]] std::expected<void, db::StoreError> refresh_ban_index(const db::MainDatabase& database);

// Counts one more attempt of a banned party: `using_value` becomes the address when the ban
// names only a user, else the user name. A ban that is gone is Storage.
[[nodiscard]] std::expected<void, db::StoreError> record_ban_sync_attempt(const db::MainDatabase& database,
                                                            const BanId& id,
                                                            std::string_view user_name,
                                                            std::string_view address,
                                                            std::int64_t now);

// Deletes the bans that expired before `now`; returns them ordered by banned_at, then id.
[[nodiscard]] std::expected<std::vector<BanRecord>, db::StoreError> remove_expired_bans(
    const db::MainDatabase& database, std::int64_t now);

// Every stored (user pattern, address pattern), lower-cased, on the caller's connection.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::string>>, db::StoreError>
read_ban_pattern_pairs(db::Connection& connection);

}  // namespace korvane::bans
