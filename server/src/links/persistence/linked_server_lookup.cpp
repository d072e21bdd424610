#include "links/persistence/linked_server_lookup.hpp"

namespace korvane::server_link_persistence {
namespace {

constexpr std::string_view kLinkedServerHostnameExists =
    "SELECT 1 FROM linked_servers WHERE hostname = ?1 COLLATE NOCASE LIMIT 1";

}  // namespace

std::expected<void, db::SqliteError> linked_server_hostname_exists(db::Connection& connection,
                                                                   std::string_view hostname) {
  return db::query_single_row(
      connection, kLinkedServerHostnameExists, {hostname},
      [](const db::Row&) -> std::expected<void, db::SqliteError> { return {}; });
}

}  // namespace korvane::server_link_persistence
