#include "storage/bans/ban_store.hpp"

#include <algorithm>

#include "storage/bans/ban_index.hpp"
#include "storage/bans/ban_index_rows.hpp"
#include "storage/bans/ban_target.hpp"
#include "storage/bans/ban_target_match.hpp"
#include "storage/db/utc_time_text.hpp"
#include "storage/db/nullable_statement.hpp"
#include "storage/db/store_transaction.hpp"

namespace korvane::bans {
namespace {

constexpr std::string_view kBanPairExists =
    "SELECT EXISTS(SELECT 1 FROM ban_entries WHERE lower(COALESCE(username, '*')) = ?1 AND "
    "lower(COALESCE(ip_address, '*')) = ?2)";
constexpr std::string_view kInsertNewBanLinkSync =
    "INSERT INTO ban_link_sync (ban_id, admin, banned_at, expires_at, last_attempt, using_value, "
    "tries) VALUES (?1, ?2, ?3, ?4, 0, '', 0)";
constexpr std::string_view kDeleteBansByPattern =
    "DELETE FROM ban_entries WHERE lower(COALESCE(username, '*')) = ?1 AND "
    "lower(COALESCE(ip_address, '*')) = ?2";
constexpr std::string_view kUpdateBanEntryExpiry =
    "UPDATE ban_entries SET expires_at_utc = ?1, reason = ?2 WHERE id = ?3";
constexpr std::string_view kUpdateBanLinkSyncExpiry =
    "UPDATE ban_link_sync SET expires_at = ?1 WHERE ban_id = ?2";
constexpr std::string_view kBanAddressPattern =
    "SELECT COALESCE(ip_address, '*') FROM ban_entries WHERE id = ?1";
constexpr std::string_view kRecordBanAttempt =
    "UPDATE ban_link_sync SET tries = tries + 1, last_attempt = ?1, using_value = ?2 WHERE ban_id "
    "= ?3";
constexpr std::string_view kExpiredBans =
    "SELECT ban_entries.id, COALESCE(ban_entries.username, '*'), COALESCE(ban_entries.ip_address, "
    "'*'), COALESCE(ban_link_sync.admin, ''), COALESCE(ban_link_sync.banned_at, 0), "
    "COALESCE(ban_link_sync.expires_at, 0), ban_link_sync.last_attempt, ban_link_sync.using_value, "
    "ban_link_sync.tries, ban_entries.reason FROM ban_entries JOIN ban_link_sync ON "
    "ban_link_sync.ban_id = ban_entries.id WHERE ban_link_sync.expires_at > 0 AND "
    "ban_link_sync.expires_at < ?1 ORDER BY ban_link_sync.banned_at, hex(ban_entries.id)";
constexpr std::string_view kDeleteBanById = "DELETE FROM ban_entries WHERE id = ?1";
constexpr std::string_view kBanPatternPairs =
    "SELECT lower(COALESCE(username, '*')), lower(COALESCE(ip_address, '*')) FROM ban_entries";

db::StoreError invalid_input() { return db::StoreError(db::StoreErrorKind::InvalidAccountInput); }

bool has_control_character(std::string_view text) {
  // Code points below U+0020 and U+007F..U+009F; the latter are C2 80..C2 9F in UTF-8.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

// A write whose change count does not matter.
[[nodiscard]] std::expected<void, db::StoreError> discard_count(
    std::expected<std::int64_t, db::SqliteError> written) {
  if (!written) return std::unexpected(db::StoreError(std::move(written.error())));
  return {};
}

db::BlobView view(const BanId& id) { return db::BlobView{std::span<const std::uint8_t>(id)}; }

[[nodiscard]] std::expected<bool, db::StoreError> pair_exists(db::Connection& connection, std::string_view user,
                                                std::string_view address) {
  return db::as_store_result(
      db::query_single_row(connection, kBanPairExists, {user, address}, db::read_boolean_column));
}

[[nodiscard]] std::expected<void, db::StoreError> write_ban_entry(db::Connection& connection, const BanId& id,
                                                    std::string_view user, std::string_view address,
                                                    std::string_view banned_at_utc,
                                                    std::optional<std::string_view> expires_at_utc,
                                                    std::string_view reason) {
  const std::string_view stored_reason = reason.empty() ? kNoBanReason : reason;
  db::OptionalSqlValue expiry;
  if (expires_at_utc) expiry = db::SqlValue(*expires_at_utc);
  return discard_count(db::execute_optional_statement(
      connection, kInsertBanEntry,
      {view(id), user, address, banned_at_utc, expiry, stored_reason}));
}

// The plain matcher over every stored row, read in one transaction.
[[nodiscard]] std::expected<std::optional<BanRecord>, db::StoreError> scan_for_active_ban(
    const db::MainDatabase& database, std::string_view user_name, std::string_view address,
    std::int64_t now) {
  auto rows = db::run_in_transaction(database, db::Access::Read, read_stored_ban_rows);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (StoredBanRow& row : *rows) {
    if (!ban_row_applies(ban_index_row(row), user_name, address, now)) continue;
    auto record = to_ban_record(std::move(row));
    if (!record) return std::unexpected(std::move(record.error()));
    return std::move(*record);
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, db::StoreError> insert_ban(const db::MainDatabase& database,
                                               const NewBan& ban) {
  if (has_control_character(ban.admin)) return std::unexpected(invalid_input());
  if (!ban.username && !ban.ip_address) return std::unexpected(invalid_input());
  auto inserted = db::run_in_transaction(
      database, db::Access::Write,
      [&](db::Connection& connection) -> std::expected<void, db::StoreError> {
        const std::string user = normalize_ban_field(ban.username, false);
        const std::string address = normalize_ban_field(ban.ip_address, true);
        if (user == kAnyPattern && address == kAnyPattern) return std::unexpected(invalid_input());
        auto exists = pair_exists(connection, user, address);
        if (!exists) return std::unexpected(std::move(exists.error()));
        if (*exists) return std::unexpected(db::StoreError(db::StoreErrorKind::BanAlreadyExists));
        std::optional<std::string_view> expiry_text;
        if (ban.expires_at_utc) expiry_text = *ban.expires_at_utc;
        if (auto written = write_ban_entry(connection, ban.id, user, address, ban.banned_at_utc,
                                           expiry_text, ban.reason);
            !written) {
          return written;
        }
        if (ban.banned_at < 0 || (ban.expires_at && *ban.expires_at < 0)) {
          return std::unexpected(invalid_input());
        }
        db::OptionalSqlValue expires;
        if (ban.expires_at) expires = db::SqlValue(*ban.expires_at);
        const std::string_view admin = ban.admin.empty() ? kUnknownBanAdmin : ban.admin;
        return discard_count(db::execute_optional_statement(
            connection, kInsertNewBanLinkSync, {view(ban.id), admin, ban.banned_at, expires}));
      });
  if (inserted) database.ban_index().note_change();
  return inserted;
}

std::expected<std::uint64_t, db::StoreError> import_bans(const db::MainDatabase& database,
                                                         std::span<const ImportedBan> bans) {
  auto stored = db::run_in_transaction(
      database, db::Access::Write,
      [&](db::Connection& connection) -> std::expected<std::uint64_t, db::StoreError> {
        std::uint64_t inserted = 0;
        for (const ImportedBan& ban : bans) {
          if (!ban_record_times_valid(ban)) return std::unexpected(invalid_input());
          const std::string user = normalize_ban_field(ban.username, false);
          const std::string address = normalize_ban_field(ban.ip_address, true);
          if (user == kAnyPattern && address == kAnyPattern) {
            return std::unexpected(invalid_input());
          }
          auto exists = pair_exists(connection, user, address);
          if (!exists) return std::unexpected(std::move(exists.error()));
          if (*exists) continue;
          auto written = insert_ban_with_link_state(connection, user, address, ban);
          if (!written) return std::unexpected(std::move(written.error()));
          ++inserted;
        }
        return inserted;
      });
  if (stored && *stored > 0) database.ban_index().note_change();
  return stored;
}

std::expected<std::vector<BanRecord>, db::StoreError> delete_ban(const db::MainDatabase& database,
                                                                 std::string_view target) {
  const BanTargetPair pair = parse_ban_target(target);
  auto deleted = db::run_in_transaction(
      database, db::Access::Write,
      [&](db::Connection& connection) -> std::expected<std::vector<BanRecord>, db::StoreError> {
        auto bans = read_bans_by_pattern(connection, pair.username, pair.ip_address);
        if (!bans) return bans;
        if (auto deleted = db::execute_statement(connection, kDeleteBansByPattern,
                                                 {pair.username, pair.ip_address});
            !deleted) {
          return std::unexpected(db::StoreError(std::move(deleted.error())));
        }
        return bans;
      });
  if (deleted && !deleted->empty()) database.ban_index().note_change();
  return deleted;
}

std::expected<std::optional<BanChange>, db::StoreError> change_ban_expiry(
    const db::MainDatabase& database, std::string_view target, std::int64_t expires_at,
    std::optional<std::string_view> reason) {
  const BanTargetPair pair = parse_ban_target(target);
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto transaction = db::StoreTransaction::begin(*connection, db::kBeginImmediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto bans = read_bans_by_pattern(*connection, pair.username, pair.ip_address);
  if (!bans) return std::unexpected(std::move(bans.error()));
  // Returning without commit rolls back: nothing to change writes nothing.
  if (bans->empty()) return std::nullopt;
  BanRecord record = std::move(bans->front());
  const std::string new_reason =
      reason && !reason->empty() ? std::string(*reason) : record.reason;
  const bool expiry_changed =
      expires_at < 0 || static_cast<std::uint64_t>(expires_at) != record.expires_at;
  const bool reason_changed = new_reason != record.reason;
  if (!expiry_changed && !reason_changed) return std::nullopt;
  if (expires_at < 0) return std::unexpected(invalid_input());
  db::OptionalSqlValue expiry_value;
  std::string expiry_text;
  if (expires_at > 0) {
    auto formatted = db::format_utc_seconds(expires_at);
    if (!formatted) return std::unexpected(std::move(formatted.error()));
    expiry_text = std::move(*formatted);
    expiry_value = db::SqlValue(expiry_text);
  }
  if (auto updated = db::execute_optional_statement(*connection, kUpdateBanEntryExpiry,
                                                    {expiry_value, new_reason, view(record.id)});
      !updated) {
    return std::unexpected(db::StoreError(std::move(updated.error())));
  }
  if (auto updated = db::execute_statement(*connection, kUpdateBanLinkSyncExpiry,
                                           {expires_at, view(record.id)});
      !updated) {
    return std::unexpected(db::StoreError(std::move(updated.error())));
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  database.ban_index().note_change();
  record.expires_at = static_cast<std::uint64_t>(expires_at);
  record.reason = new_reason;
  return BanChange{std::move(record), expiry_changed, reason_changed};
}

std::expected<std::optional<BanRecord>, db::StoreError> find_bans_for_target(
    const db::MainDatabase& database, std::string_view target) {
  const BanTargetPair pair = parse_ban_target(target);
  return db::run_in_transaction(
      database, db::Access::Read,
      [&](db::Connection& connection) -> std::expected<std::optional<BanRecord>, db::StoreError> {
        auto bans = read_bans_by_pattern(connection, pair.username, pair.ip_address);
        if (!bans) return std::unexpected(std::move(bans.error()));
        if (bans->empty()) return std::nullopt;
        return std::move(bans->front());
      });
}

std::expected<std::optional<BanRecord>, db::StoreError> find_matching_active_ban(
    const db::MainDatabase& database, std::string_view user_name, std::string_view address,
    std::int64_t now) {
  auto index = database.ban_index().current(
      [&] { return db::run_in_transaction(database, db::Access::Read, read_ban_index); });
  if (!index) return std::unexpected(std::move(index.error()));
  const BanIndexRow* hit = (*index)->first_match(user_name, address, now);
  if (hit == nullptr) return std::nullopt;
  auto row = db::run_in_transaction(database, db::Access::Read, [&](db::Connection& connection) {
    return read_stored_ban_row_by_id(connection, hit->id);
  });
  if (!row) return std::unexpected(std::move(row.error()));
  // A row that is gone or changed was written after the index was read, by a change not yet
  // noted: the plain matcher over the rows as they are now answers instead.
  if (!*row || ban_index_row(**row) != *hit) {
    return scan_for_active_ban(database, user_name, address, now);
  }
  auto record = to_ban_record(std::move(**row));
  if (!record) return std::unexpected(std::move(record.error()));
  return std::move(*record);
}

std::optional<bool> ban_applies_in_memory(const db::MainDatabase& database, std::string_view user_name,
                                          std::string_view address, std::int64_t now) {
  const auto index = database.ban_index().peek();
  if (!index) return std::nullopt;
  return index->first_match(user_name, address, now) != nullptr;
}

std::expected<void, db::StoreError> refresh_ban_index(const db::MainDatabase& database) {
  auto index = database.ban_index().current(
      [&] { return db::run_in_transaction(database, db::Access::Read, read_ban_index); });
  if (!index) return std::unexpected(std::move(index.error()));
  return {};
}

std::optional<bool> expired_ban_in_memory(const db::MainDatabase& database, std::int64_t now) {
  const auto index = database.ban_index().peek();
  if (!index) return std::nullopt;
  return index->has_expired_row(now);
}

std::expected<void, db::StoreError> record_ban_sync_attempt(const db::MainDatabase& database,
                                                            const BanId& id,
                                                            std::string_view user_name,
                                                            std::string_view address,
                                                            std::int64_t now) {
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto stored_address =
      db::query_single_row(*connection, kBanAddressPattern, {view(id)}, db::read_text_column);
  if (!stored_address) return std::unexpected(db::StoreError(std::move(stored_address.error())));
  if (now < 0) return std::unexpected(invalid_input());
  const std::string_view using_value = *stored_address == kAnyPattern ? address : user_name;
  if (auto updated =
          db::execute_statement(*connection, kRecordBanAttempt, {now, using_value, view(id)});
      !updated) {
    return std::unexpected(db::StoreError(std::move(updated.error())));
  }
  return {};
}

std::expected<std::vector<BanRecord>, db::StoreError> remove_expired_bans(
    const db::MainDatabase& database, std::int64_t now) {
  auto expired = db::run_in_transaction(
      database, db::Access::Write,
      [&](db::Connection& connection) -> std::expected<std::vector<BanRecord>, db::StoreError> {
        if (now < 0) return std::unexpected(invalid_input());
        auto expired = query_ban_records(connection, kExpiredBans, {now});
        if (!expired) return expired;
        for (const BanRecord& ban : *expired) {
          if (auto deleted = db::execute_statement(connection, kDeleteBanById, {view(ban.id)});
              !deleted) {
            return std::unexpected(db::StoreError(std::move(deleted.error())));
          }
        }
        return expired;
      });
  if (expired && !expired->empty()) database.ban_index().note_change();
  return expired;
}

std::expected<std::vector<std::pair<std::string, std::string>>, db::StoreError>
read_ban_pattern_pairs(db::Connection& connection) {
  auto pairs =
      db::query_rows(connection, kBanPatternPairs, {},
                     [](const db::Row& row)
                         -> std::expected<std::pair<std::string, std::string>, db::SqliteError> {
                       auto user = row.text(0);
                       if (!user) return std::unexpected(std::move(user.error()));
                       auto address = row.text(1);
                       if (!address) return std::unexpected(std::move(address.error()));
                       return std::pair{std::move(*user), std::move(*address)};
                     });
  return db::as_store_result(std::move(pairs));
}

}  // namespace korvane::bans
