#include "app/import/present_account_rows.hpp"

#include <utility>

namespace korvane::facenap_import {

std::expected<PresentAccountRow, db::SqliteError> map_present_account_row(const db::Row& row) {
  auto key = row.text(0);
  if (!key) return std::unexpected(std::move(key.error()));
  auto name = row.text(1);
  if (!name) return std::unexpected(std::move(name.error()));
  auto level = row.integer(2);
  if (!level) return std::unexpected(std::move(level.error()));
  return PresentAccountRow{std::move(*key), std::move(*name), *level};
}

std::expected<std::vector<PresentAccountRow>, db::SqliteError> read_present_accounts(
    db::Connection& connection) {
  return db::query_rows(connection, kSelectPresentAccounts, {}, map_present_account_row);
}

}  // namespace korvane::facenap_import
