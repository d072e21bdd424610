#include "server_link_persistence/linked_server_lookup.hpp"

namespace korvane::server_link_persistence {
namespace {

constexpr std::string_view kLinkedServerHostnameExists =
    "SELECT 1 FROM linked_servers WHERE hostname = ?1 COLLATE NOCASE LIMIT 1";

}  // namespace

std::expected<void, db::SqliteError> linked_server_hostname_exists(db::Connection& connection,
                                                                   std::string_view hostname) {
  auto stmt = connection.cached_statement(kLinkedServerHostnameExists);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  const db::SqlValue values[] = {hostname};
  return db::query_prepared_single_row(
      connection, *stmt, values,
      [](const db::Row&) -> std::expected<void, db::SqliteError> { return {}; });
}

}  // namespace korvane::server_link_persistence
