#include "storage/bans/ban_index_rows.hpp"

#include <utility>

#include "storage/db/statement.hpp"

namespace korvane::bans {

[[nodiscard]] std::expected<std::vector<StoredBanRow>, db::StoreError> read_stored_ban_rows(
    db::Connection& connection) {
  return db::as_store_result(
      db::query_rows(connection, kBanRowsInRowidOrder, {}, read_stored_ban_row));
}

[[nodiscard]] std::expected<std::optional<StoredBanRow>, db::StoreError> read_stored_ban_row_by_id(
    db::Connection& connection, std::span<const std::uint8_t> id) {
  auto rows = db::query_rows(connection, kBanRowById, {db::BlobView{id}}, read_stored_ban_row);
  if (!rows) return std::unexpected(db::StoreError(std::move(rows.error())));
  if (rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

BanIndexRow ban_index_row(StoredBanRow row) {
  return BanIndexRow{std::move(row.id), std::move(row.username), std::move(row.ip_address),
                     row.expires_at};
}

[[nodiscard]] std::expected<std::shared_ptr<const BanIndex>, db::StoreError> read_ban_index(
    db::Connection& connection) {
  auto rows = read_stored_ban_rows(connection);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<BanIndexRow> index_rows;
  index_rows.reserve(rows->size());
  for (StoredBanRow& row : *rows) index_rows.push_back(ban_index_row(std::move(row)));
  return std::make_shared<const BanIndex>(std::move(index_rows));
}

}  // namespace korvane::bans
