#pragma once
// Whether a linked server with a given host name exists, the question the guild acceptor asks of
// every incoming peer. Runs through the connection's statement cache, on the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/sqlite_connection.hpp"
#include "storage/db/statement.hpp"

namespace korvane::server_link_persistence {

// Succeeds when a linked server with that host name (any ASCII case) exists; runs through the
// connection's statement cache.
[[nodiscard]] std::expected<void, db::SqliteError> linked_server_hostname_exists(db::Connection& connection,
                                                                                 std::string_view hostname);

}  // namespace korvane::server_link_persistence
