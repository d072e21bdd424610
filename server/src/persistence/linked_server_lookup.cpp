#include "persistence/linked_server_lookup.hpp"

namespace korvane::persistence {
namespace {

constexpr std::string_view kLinkedServerHostnameExists =
    "SELECT 1 FROM linked_servers WHERE hostname = ?1 COLLATE NOCASE LIMIT 1";

}  // namespace

std::expected<void, SqliteError> linked_server_hostname_exists(Connection& connection,
                                                               std::string_view hostname) {
  auto stmt = connection.cached_statement(kLinkedServerHostnameExists);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  const SqlValue values[] = {hostname};
  return query_prepared_single_row(connection, *stmt, values,
                                   [](const Row&) -> std::expected<void, SqliteError> {
                                     return {};
                                   });
}

}  // namespace korvane::persistence
