#pragma once
// Single-row questions asked of the linked servers while the server runs: whether a linked
// server with a given host name exists (the guild acceptor asks it of every incoming peer), and
// the linked server an incoming link's hello names (link admission reads it at every admission,
// so a row added, edited or deleted while running counts from the next dial on). Blocking: run
// on the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "links/persistence/linked_server_repository.hpp"
#include "secret.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/statement.hpp"

namespace korvane::server_link_persistence {

// Succeeds when a linked server with that host name (any ASCII case) exists; runs through the
// connection's statement cache.
[[nodiscard]] std::expected<void, db::SqliteError> linked_server_hostname_exists(db::Connection& connection,
                                                                                 std::string_view hostname);

// The configured linked server that an incoming link's caller matches, with the password that
// caller must prove (read only when its row asks for a proof).
struct LinkPeerEntry {
  LinkTarget target;
  std::optional<protocol::SecretBytes> remote_password;
};

// The enabled row whose host equals `host` without ASCII case and whose port is `port`; none
// when no such row exists or the read fails.
[[nodiscard]] std::optional<LinkPeerEntry> load_link_peer_entry(const LinkedServerRepository& repository,
                                                                std::string_view host, std::uint16_t port);

}  // namespace korvane::server_link_persistence
