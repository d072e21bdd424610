#include "storage/bans/ban_store_rows.hpp"

#include <algorithm>

#include "storage/db/utc_time_text.hpp"
#include "storage/db/nullable_statement.hpp"

namespace korvane::bans {
namespace {

constexpr std::string_view kBansByPattern =
    "SELECT ban_entries.id, COALESCE(ban_entries.username, '*'), COALESCE(ban_entries.ip_address, "
    "'*'), COALESCE(ban_link_sync.admin, ''), COALESCE(ban_link_sync.banned_at, 0), "
    "COALESCE(ban_link_sync.expires_at, 0), ban_link_sync.last_attempt, ban_link_sync.using_value, "
    "ban_link_sync.tries, ban_entries.reason FROM ban_entries JOIN ban_link_sync ON "
    "ban_link_sync.ban_id = ban_entries.id WHERE lower(COALESCE(ban_entries.username, '*')) = ?1 "
    "AND lower(COALESCE(ban_entries.ip_address, '*')) = ?2 ORDER BY ban_entries.rowid";

constexpr std::string_view kInsertBanLinkSync =
    "INSERT INTO ban_link_sync (ban_id, admin, banned_at, expires_at, last_attempt, using_value, "
    "tries) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

}  // namespace

std::expected<StoredBanRow, db::SqliteError> read_stored_ban_row(const db::Row& row) {
  StoredBanRow stored;
  auto id = row.blob(0);
  if (!id) return std::unexpected(std::move(id.error()));
  stored.id = std::move(*id);
  std::string* texts[] = {&stored.username, &stored.ip_address, &stored.admin};
  for (int column = 1; column <= 3; ++column) {
    auto text = row.text(column);
    if (!text) return std::unexpected(std::move(text.error()));
    *texts[column - 1] = std::move(*text);
  }
  std::int64_t* times[] = {&stored.banned_at, &stored.expires_at, &stored.last_attempt};
  for (int column = 4; column <= 6; ++column) {
    auto value = row.integer(column);
    if (!value) return std::unexpected(std::move(value.error()));
    *times[column - 4] = *value;
  }
  auto using_value = row.text(7);
  if (!using_value) return std::unexpected(std::move(using_value.error()));
  stored.using_value = std::move(*using_value);
  auto tries = row.integer(8);
  if (!tries) return std::unexpected(std::move(tries.error()));
  stored.tries = *tries;
  auto reason = row.text(9);
  if (!reason) return std::unexpected(std::move(reason.error()));
  stored.reason = std::move(*reason);
  return stored;
}

std::expected<BanRecord, db::StoreError> to_ban_record(StoredBanRow row) {
  if (row.id.size() != BanId{}.size() || row.banned_at < 0 || row.expires_at < 0 ||
      row.last_attempt < 0 || row.tries < 0) {
    return std::unexpected(db::invalid_schema());
  }
  BanRecord record;
  std::ranges::copy(row.id, record.id.begin());
  record.username = std::move(row.username);
  record.ip_address = std::move(row.ip_address);
  record.admin = std::move(row.admin);
  record.banned_at = static_cast<std::uint64_t>(row.banned_at);
  record.expires_at = static_cast<std::uint64_t>(row.expires_at);
  record.last_attempt = static_cast<std::uint64_t>(row.last_attempt);
  record.using_value = std::move(row.using_value);
  record.tries = static_cast<std::uint64_t>(row.tries);
  record.reason = std::move(row.reason);
  return record;
}

std::expected<std::vector<BanRecord>, db::StoreError> query_ban_records(
    db::Connection& connection, std::string_view sql, std::initializer_list<db::SqlValue> values) {
  auto rows = db::query_rows(connection, sql, values, read_stored_ban_row);
  if (!rows) return std::unexpected(db::StoreError(std::move(rows.error())));
  std::vector<BanRecord> records;
  records.reserve(rows->size());
  for (StoredBanRow& row : *rows) {
    auto record = to_ban_record(std::move(row));
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

std::expected<std::vector<BanRecord>, db::StoreError> read_bans_by_pattern(
    db::Connection& connection, std::string_view user_pattern, std::string_view address_pattern) {
  return query_ban_records(connection, kBansByPattern, {user_pattern, address_pattern});
}

std::expected<void, db::StoreError> insert_ban_with_link_state(db::Connection& connection,
                                                               std::string_view user_pattern,
                                                               std::string_view address_pattern,
                                                               const ImportedBan& ban) {
  auto banned_at_utc = db::format_utc_seconds(ban.banned_at);
  if (!banned_at_utc) return std::unexpected(std::move(banned_at_utc.error()));
  db::OptionalSqlValue expires_at_utc;
  std::string expiry_text;
  if (ban.expires_at != 0) {
    auto formatted = db::format_utc_seconds(ban.expires_at);
    if (!formatted) return std::unexpected(std::move(formatted.error()));
    expiry_text = std::move(*formatted);
    expires_at_utc = db::SqlValue(expiry_text);
  }
  auto id = db::random_uuid_v4();
  if (!id) return std::unexpected(std::move(id.error()));
  const db::BlobView id_blob{std::span<const std::uint8_t>(*id)};
  const std::string_view reason = ban.reason.empty() ? kNoBanReason : std::string_view(ban.reason);
  const std::string_view admin = ban.admin.empty() ? kUnknownBanAdmin : std::string_view(ban.admin);
  if (auto entry = db::execute_optional_statement(
          connection, kInsertBanEntry,
          {id_blob, user_pattern, address_pattern, *banned_at_utc, expires_at_utc, reason});
      !entry) {
    return std::unexpected(db::StoreError(std::move(entry.error())));
  }
  auto link_state = db::execute_statement(connection, kInsertBanLinkSync,
                                          {id_blob, admin, ban.banned_at, ban.expires_at,
                                           ban.last_attempt, ban.using_value, ban.tries});
  if (!link_state) return std::unexpected(db::StoreError(std::move(link_state.error())));
  return {};
}

}  // namespace korvane::bans
