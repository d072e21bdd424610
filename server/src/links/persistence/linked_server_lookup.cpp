#include "links/persistence/linked_server_lookup.hpp"

#include "ascii_case.hpp"

namespace korvane::server_link_persistence {
namespace {

constexpr std::string_view kLinkedServerHostnameExists =
    "SELECT 1 FROM linked_servers WHERE hostname = ?1 COLLATE NOCASE LIMIT 1";
constexpr std::string_view kLinkedServerEnabled =
    "SELECT enabled FROM linked_servers WHERE hostname = ?1 COLLATE NOCASE AND port = ?2";

bool linked_server_enabled(const LinkedServerRepository& repository, std::string_view host, std::uint16_t port) {
  auto connection = repository.database.reader();
  if (!connection) return false;
  const auto enabled = db::query_single_row(*connection, kLinkedServerEnabled, {host, std::int64_t{port}},
                                            [](const db::Row& row) { return row.integer(0); });
  return enabled && *enabled == 1;
}

}  // namespace

std::expected<void, db::SqliteError> linked_server_hostname_exists(db::Connection& connection,
                                                                   std::string_view hostname) {
  return db::query_single_row(
      connection, kLinkedServerHostnameExists, {hostname},
      [](const db::Row&) -> std::expected<void, db::SqliteError> { return {}; });
}

std::optional<LinkPeerEntry> load_link_peer_entry(const LinkedServerRepository& repository, std::string_view host,
                                                  std::uint16_t port) {
  // Port 0 would ask for any port of the host: no caller names that row.
  if (port == 0) return std::nullopt;
  const std::string key = std::string(host) + ":" + std::to_string(port);
  auto row = load_linked_server_by_host(repository, key);
  if (!row || !*row) return std::nullopt;
  LinkTarget& target = **row;
  if (target.port != port || !encoding::equal_ignoring_ascii_case(target.hostname, host)) return std::nullopt;
  if (!linked_server_enabled(repository, target.hostname, port)) return std::nullopt;
  LinkPeerEntry entry{std::move(target), std::nullopt};
  if (entry.target.auth_mode == LinkAuthMode::Password) {
    entry.remote_password = load_linked_server_password(repository, true, entry.target.hostname, port);
  }
  return entry;
}

}  // namespace korvane::server_link_persistence
