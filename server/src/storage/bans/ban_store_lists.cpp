#include "storage/bans/ban_store_lists.hpp"

#include <sqlite3.h>

#include <chrono>

#include "storage/bans/ban_target.hpp"
#include "storage/db/store_transaction.hpp"

namespace korvane::bans {
namespace {

constexpr std::string_view kActiveBans =
    "SELECT ban_entries.id, COALESCE(ban_entries.username, '*'),\n"
    "                    COALESCE(ban_entries.ip_address, '*'), COALESCE(ban_link_sync.admin, ''),\n"
    "                    COALESCE(ban_link_sync.banned_at, 0), COALESCE(ban_link_sync.expires_at, 0),\n"
    "                    ban_link_sync.last_attempt, ban_link_sync.using_value,\n"
    "                    ban_link_sync.tries, ban_entries.reason\n"
    "             FROM ban_entries JOIN ban_link_sync ON ban_link_sync.ban_id = ban_entries.id\n"
    "             WHERE COALESCE(ban_link_sync.expires_at, 0) = 0 OR ban_link_sync.expires_at >= ?1\n"
    "             ORDER BY ban_entries.rowid";
constexpr std::string_view kActiveBansLimited =
    "SELECT ban_entries.username, ban_entries.ip_address, ban_link_sync.admin,\n"
    "                    ban_link_sync.banned_at, ban_link_sync.expires_at,\n"
    "                    ban_link_sync.last_attempt, ban_link_sync.using_value,\n"
    "                    ban_link_sync.tries, ban_entries.reason\n"
    "             FROM ban_entries JOIN ban_link_sync ON ban_link_sync.ban_id = ban_entries.id\n"
    "             WHERE COALESCE(ban_link_sync.expires_at, 0) = 0 OR ban_link_sync.expires_at >= ?2\n"
    "             ORDER BY ban_entries.rowid LIMIT ?1";
constexpr std::string_view kCountPageBans =
    "SELECT COUNT(*) FROM ban_entries WHERE COALESCE(username, '') GLOB ?1\n"
    "             AND NOT EXISTS (SELECT 1 FROM ban_link_sync WHERE ban_link_sync.ban_id = "
    "ban_entries.id\n"
    "                             AND ban_link_sync.expires_at > 0 AND ban_link_sync.expires_at < ?2)";
constexpr std::string_view kBansRevision =
    "SELECT revision FROM admin_read_revisions WHERE scope = ?1";
constexpr std::string_view kBansScope = "bans";
constexpr std::string_view kPageBans =
    "SELECT hex(id), id, username, ip_address, banned_at_utc, expires_at_utc, reason FROM "
    "ban_entries\n"
    "                 WHERE COALESCE(username, '') GLOB ?1 AND hex(id) > ?2\n"
    "                 AND NOT EXISTS (SELECT 1 FROM ban_link_sync WHERE ban_link_sync.ban_id = "
    "ban_entries.id\n"
    "                                 AND ban_link_sync.expires_at > 0 AND "
    "ban_link_sync.expires_at < ?4)\n"
    "                 ORDER BY hex(id) LIMIT ?3";
constexpr std::string_view kBanTagPrefix = "bans:";

db::StoreError list_invalid_input() { return db::StoreError(db::StoreErrorKind::InvalidAccountInput); }

[[nodiscard]] std::expected<BanSyncRow, db::SqliteError> read_sync_row(const db::Row& row) {
  BanSyncRow sync;
  std::optional<std::string>* texts[] = {&sync.username, &sync.ip_address, &sync.admin};
  for (int column = 0; column < 3; ++column) {
    auto text = row.optional_text(column);
    if (!text) return std::unexpected(std::move(text.error()));
    *texts[column] = std::move(*text);
  }
  auto banned_at = row.optional_integer(3);
  if (!banned_at) return std::unexpected(std::move(banned_at.error()));
  sync.banned_at = *banned_at;
  auto expires_at = row.optional_integer(4);
  if (!expires_at) return std::unexpected(std::move(expires_at.error()));
  sync.expires_at = *expires_at;
  auto last_attempt = row.integer(5);
  if (!last_attempt) return std::unexpected(std::move(last_attempt.error()));
  sync.last_attempt = *last_attempt;
  auto using_value = row.text(6);
  if (!using_value) return std::unexpected(std::move(using_value.error()));
  sync.using_value = std::move(*using_value);
  auto tries = row.integer(7);
  if (!tries) return std::unexpected(std::move(tries.error()));
  sync.tries = *tries;
  auto reason = row.text(8);
  if (!reason) return std::unexpected(std::move(reason.error()));
  sync.reason = std::move(*reason);
  return sync;
}

[[nodiscard]] std::expected<BanPageItem, db::SqliteError> read_page_item(const db::Row& row) {
  BanPageItem item;
  auto id_hex = row.text(0);
  if (!id_hex) return std::unexpected(std::move(id_hex.error()));
  item.id_hex = std::move(*id_hex);
  auto id = row.blob(1);
  if (!id) return std::unexpected(std::move(id.error()));
  item.id = std::move(*id);
  auto username = row.optional_text(2);
  if (!username) return std::unexpected(std::move(username.error()));
  item.username = std::move(*username);
  auto ip_address = row.optional_text(3);
  if (!ip_address) return std::unexpected(std::move(ip_address.error()));
  item.ip_address = std::move(*ip_address);
  auto banned_at_utc = row.text(4);
  if (!banned_at_utc) return std::unexpected(std::move(banned_at_utc.error()));
  item.banned_at_utc = std::move(*banned_at_utc);
  auto expires_at_utc = row.optional_text(5);
  if (!expires_at_utc) return std::unexpected(std::move(expires_at_utc.error()));
  item.expires_at_utc = std::move(*expires_at_utc);
  auto reason = row.text(6);
  if (!reason) return std::unexpected(std::move(reason.error()));
  item.reason = std::move(*reason);
  return item;
}

std::int64_t unix_now() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace

std::expected<std::vector<BanRecord>, db::StoreError> list_active_bans(
    const db::MainDatabase& database, std::int64_t now) {
  if (now < 0) return std::unexpected(list_invalid_input());
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return query_ban_records(*connection, kActiveBans, {now});
}

std::expected<std::vector<BanSyncRow>, db::StoreError> list_active_bans_limited(
    const db::MainDatabase& database, std::uint16_t limit, std::int64_t now) {
  if (now < 0) return std::unexpected(list_invalid_input());
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto rows = db::query_rows(*connection, kActiveBansLimited, {std::int64_t{limit} + 1, now},
                             read_sync_row);
  if (!rows) return std::unexpected(db::StoreError(std::move(rows.error())));
  if (rows->size() > limit) return std::unexpected(db::invalid_schema());
  return std::move(*rows);
}

std::expected<BanPage, db::StoreError> list_bans_page(const db::MainDatabase& database,
                                                      const std::optional<std::string>& after,
                                                      std::uint16_t limit,
                                                      const std::optional<std::string>& filter,
                                                      std::int64_t now) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto transaction = db::StoreTransaction::begin(*connection, db::kBeginDeferred);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  std::optional<std::string_view> filter_view;
  if (filter) filter_view = *filter;
  const std::string pattern = escape_glob_filter(filter_view);
  if (now < 0) return std::unexpected(list_invalid_input());

  auto total =
      db::query_single_row(*connection, kCountPageBans, {pattern, now}, db::read_integer_column);
  if (!total) return std::unexpected(db::StoreError(std::move(total.error())));
  if (*total < 0) return std::unexpected(db::invalid_schema());
  auto revision =
      db::query_single_row(*connection, kBansRevision, {kBansScope}, db::read_integer_column);
  if (!revision) return std::unexpected(db::StoreError(std::move(revision.error())));
  auto items = db::query_rows(*connection, kPageBans,
                              {pattern, after ? std::string_view(*after) : std::string_view(),
                               std::int64_t{limit} + 1, now},
                              read_page_item);
  if (!items) return std::unexpected(db::StoreError(std::move(items.error())));
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  BanPage page;
  page.items = std::move(*items);
  page.tag = std::string(kBanTagPrefix) + std::to_string(*revision);
  page.total = *total;
  return page;
}

BanPageOutcome read_ban_page(const db::MainDatabase& database, const BanPageRequest& request) {
  if (request.limit == 0) return BanPageOutcome{BanPageOutcomeKind::Unavailable, {}};
  std::optional<std::string> after;
  if (request.cursor) after = request.cursor->id_hex;
  auto page = list_bans_page(database, after, request.limit, std::nullopt, unix_now());
  if (!page) return BanPageOutcome{BanPageOutcomeKind::Unavailable, {}};
  if (request.cursor && request.cursor->tag != page->tag) {
    return BanPageOutcome{BanPageOutcomeKind::Stale, {}};
  }
  if (page->items.size() > request.limit) {
    page->items.resize(request.limit);
    page->next_cursor = page->items.back().id_hex;
  }
  return BanPageOutcome{BanPageOutcomeKind::Page, std::move(*page)};
}

}  // namespace korvane::bans
