#pragma once
// The reads behind the ban index: every stored ban as an index is built from it, and one ban row
// by id, on the caller's connection and inside its transaction. Used by the login ban check.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "storage/bans/ban_index.hpp"
#include "storage/bans/ban_store_rows.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::bans {

// One ban with its link state by id: the columns of kBanRowsInRowidOrder.
inline constexpr std::string_view kBanRowById =
    "SELECT ban_entries.id, COALESCE(ban_entries.username, '*'), COALESCE(ban_entries.ip_address, "
    "'*'), COALESCE(ban_link_sync.admin, ''), COALESCE(ban_link_sync.banned_at, 0), "
    "COALESCE(ban_link_sync.expires_at, 0), ban_link_sync.last_attempt, ban_link_sync.using_value, "
    "ban_link_sync.tries, ban_entries.reason FROM ban_entries JOIN ban_link_sync ON "
    "ban_link_sync.ban_id = ban_entries.id WHERE ban_entries.id = ?1";

// Every ban with its link state, in rowid order (the rows the plain matcher walks).
[[nodiscard]] std::expected<std::vector<StoredBanRow>, db::StoreError> read_stored_ban_rows(
    db::Connection& connection);

// The ban stored under the id, if any.
[[nodiscard]] std::expected<std::optional<StoredBanRow>, db::StoreError>
read_stored_ban_row_by_id(db::Connection& connection, std::span<const std::uint8_t> id);

// What the matcher needs of a stored row.
BanIndexRow ban_index_row(StoredBanRow row);

// The index of every stored ban.
[[nodiscard]] std::expected<std::shared_ptr<const BanIndex>, db::StoreError> read_ban_index(
    db::Connection& connection);

}  // namespace korvane::bans
