#include "persistence/ban_index_rows.hpp"

#include <utility>

#include "persistence/statement.hpp"

namespace korvane::persistence {

std::expected<std::vector<StoredBanRow>, StoreError> read_stored_ban_rows(Connection& connection) {
  return as_store_result(query_rows(connection, kBanRowsInRowidOrder, {}, read_stored_ban_row));
}

std::expected<std::optional<StoredBanRow>, StoreError> read_stored_ban_row_by_id(
    Connection& connection, std::span<const std::uint8_t> id) {
  auto rows = query_rows(connection, kBanRowById, {BlobView{id}}, read_stored_ban_row);
  if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
  if (rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

BanIndexRow ban_index_row(StoredBanRow row) {
  return BanIndexRow{std::move(row.id), std::move(row.username), std::move(row.ip_address),
                     row.expires_at};
}

std::expected<std::shared_ptr<const BanIndex>, StoreError> read_ban_index(Connection& connection) {
  auto rows = read_stored_ban_rows(connection);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<BanIndexRow> index_rows;
  index_rows.reserve(rows->size());
  for (StoredBanRow& row : *rows) index_rows.push_back(ban_index_row(std::move(row)));
  return std::make_shared<const BanIndex>(std::move(index_rows));
}

}  // namespace korvane::persistence
