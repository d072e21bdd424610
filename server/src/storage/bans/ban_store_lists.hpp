#pragma once
// The lists of the ban store: active bans for the ban-list commands, the bounded list for a
// link's initial synchronisation, and the admin console's ban page. Blocking; callers run it on
// the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "storage/bans/ban_store_rows.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::bans {

// One active ban as a link snapshot carries it: columns as stored, NULL read as absent.
struct BanSyncRow {
  std::optional<std::string> username;
  std::optional<std::string> ip_address;
  std::optional<std::string> admin;
  std::optional<std::int64_t> banned_at;
  std::optional<std::int64_t> expires_at;
  std::int64_t last_attempt = 0;
  std::string using_value;
  std::int64_t tries = 0;
  std::string reason;

  friend bool operator==(const BanSyncRow&, const BanSyncRow&) = default;
};

struct BanPageItem {
  std::string id_hex;  // upper-case, as SQLite's hex() writes it
  db::Blob id;
  std::optional<std::string> username;
  std::optional<std::string> ip_address;
  std::string banned_at_utc;
  std::optional<std::string> expires_at_utc;
  std::string reason;
};

struct BanPage {
  std::vector<BanPageItem> items;
  std::string tag;  // "bans:" + the 'bans' read revision
  std::int64_t total = 0;
  std::optional<std::string> next_cursor;  // read_ban_page only
};

// Every ban active at `now` (expiry 0 or at least now), in rowid order.
[[nodiscard]] std::expected<std::vector<BanRecord>, db::StoreError> list_active_bans(
    const db::MainDatabase& database, std::int64_t now);

// The active bans in rowid order; more than `limit` of them is InvalidSchema.
[[nodiscard]] std::expected<std::vector<BanSyncRow>, db::StoreError> list_active_bans_limited(
    const db::MainDatabase& database, std::uint16_t limit, std::int64_t now);

// Up to limit + 1 active bans after `after` (an id_hex) in id_hex order whose user pattern
// matches the filter, with the count of all matching active bans and the change tag, read in
// one transaction.
[[nodiscard]] std::expected<BanPage, db::StoreError> list_bans_page(const db::MainDatabase& database,
                                                      const std::optional<std::string>& after,
                                                      std::uint16_t limit,
                                                      const std::optional<std::string>& filter,
                                                      std::int64_t now);

struct BanPageCursor {
  std::string tag;
  std::string id_hex;
};

struct BanPageRequest {
  std::optional<BanPageCursor> cursor;
  std::uint16_t limit = 1;  // at least 1
};

enum class BanPageOutcomeKind : std::uint8_t { Page, Stale, Unavailable };

struct BanPageOutcome {
  BanPageOutcomeKind kind = BanPageOutcomeKind::Unavailable;
  BanPage page;  // Page only
};

// The admin console's page of active bans at the current time. A cursor whose tag is not the
// current one is Stale; any store failure is Unavailable.
BanPageOutcome read_ban_page(const db::MainDatabase& database, const BanPageRequest& request);

}  // namespace korvane::bans
