#pragma once
// The stored form of one ban with its link state (BanRecord) and the row reads that every ban
// query shares. Used by the ban store, the ban lists and the link-sync replacement.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "storage/bans/ban_text_rules.hpp"
#include "storage/db/random_uuid.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::bans {

using BanId = db::RowId;

// What an empty admin and an empty reason are stored as.
inline constexpr std::string_view kUnknownBanAdmin = "?";
inline constexpr std::string_view kNoBanReason = "n/a";

// The shared INSERT of one ban entry.
inline constexpr std::string_view kInsertBanEntry =
    "INSERT INTO ban_entries (id, username, ip_address, banned_at_utc, expires_at_utc, reason) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// A ban with its link state. A NULL pattern reads "*", a NULL admin "", NULL times 0.
struct BanRecord {
  BanId id{};
  std::string username;
  std::string ip_address;
  std::string admin;
  std::uint64_t banned_at = 0;
  std::uint64_t expires_at = 0;  // 0 = never
  std::uint64_t last_attempt = 0;
  std::string using_value;
  std::uint64_t tries = 0;
  std::string reason;

  friend bool operator==(const BanRecord&, const BanRecord&) = default;
};

// The ten columns of a ban row as stored, types checked but values not yet.
struct StoredBanRow {
  db::Blob id;
  std::string username;
  std::string ip_address;
  std::string admin;
  std::int64_t banned_at = 0;
  std::int64_t expires_at = 0;
  std::int64_t last_attempt = 0;
  std::string using_value;
  std::int64_t tries = 0;
  std::string reason;
};

// The column list and join shared by the ban row queries.
inline constexpr std::string_view kBanRowsInRowidOrder =
    "SELECT ban_entries.id, COALESCE(ban_entries.username, '*'), COALESCE(ban_entries.ip_address, "
    "'*'), COALESCE(ban_link_sync.admin, ''), COALESCE(ban_link_sync.banned_at, 0), "
    "COALESCE(ban_link_sync.expires_at, 0), ban_link_sync.last_attempt, ban_link_sync.using_value, "
    "ban_link_sync.tries, ban_entries.reason FROM ban_entries JOIN ban_link_sync ON "
    "ban_link_sync.ban_id = ban_entries.id ORDER BY ban_entries.rowid";

// Reads the ten columns; a column of another storage class, or NULL, is a SqliteError.
[[nodiscard]] std::expected<StoredBanRow, db::SqliteError> read_stored_ban_row(const db::Row& row);

// An id of exactly 16 bytes and non-negative times and count, else InvalidSchema.
[[nodiscard]] std::expected<BanRecord, db::StoreError> to_ban_record(StoredBanRow row);

// Reads every row of the statement as a BanRecord; the first bad row fails the whole read.
[[nodiscard]] std::expected<std::vector<BanRecord>, db::StoreError> query_ban_records(
    db::Connection& connection, std::string_view sql, std::initializer_list<db::SqlValue> values);

// The bans stored under one normal pair, in rowid order (on the caller's connection and inside
// its transaction).
[[nodiscard]] std::expected<std::vector<BanRecord>, db::StoreError> read_bans_by_pattern(
    db::Connection& connection, std::string_view user_pattern, std::string_view address_pattern);

// Stores one ban given with its full link state under a fresh random id, inside the caller's
// transaction: the patterns already in normal form, the times already checked with
// ban_record_times_valid. An empty admin is stored "?", an empty reason "n/a", an expiry of 0
// as no expiry text.
[[nodiscard]] std::expected<void, db::StoreError> insert_ban_with_link_state(db::Connection& connection,
                                                               std::string_view user_pattern,
                                                               std::string_view address_pattern,
                                                               const ImportedBan& ban);

}  // namespace korvane::bans
