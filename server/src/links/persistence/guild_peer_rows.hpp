#pragma once
// Guild peer rows: the guild peers of main.sqlite (table guild_peers) with their sealed
// handshake keys, for the guild admin API, the guild runtime, connected guild sessions and the
// guild handshake acceptor. Blocking; run on the blocking pool, each call on a pooled connection
// (a reader or the writer) borrowed for its length.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/operations/request_documents/guild_peer_request.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/store_error.hpp"
#include "secret.hpp"

namespace korvane::server_link_persistence {

enum class GuildPeerErrorKind : std::uint8_t {
  Storage,
  InvalidInput,
  AlreadyExists,
  RegisteredAsLink,
  NotFound,
  InvalidStored,
};

class GuildPeerError {
 public:
  GuildPeerError(GuildPeerErrorKind kind) : kind_(kind) {}  // NOLINT
  GuildPeerError(db::StoreError store)                      // NOLINT: store failures are Storage
      : kind_(GuildPeerErrorKind::Storage), store_(std::move(store)) {}

  GuildPeerErrorKind kind() const { return kind_; }
  const db::StoreError* store_error() const { return store_ ? &*store_ : nullptr; }
  std::string message() const;

  friend bool operator==(const GuildPeerError&, const GuildPeerError&) = default;

 private:
  GuildPeerErrorKind kind_;
  std::optional<db::StoreError> store_;
};

// The decoded body of the admin guild-peer routes.
using GuildPeerRequest = admin::GuildPeerRequest;

struct GuildPeerRow {
  std::string hostname;
  std::uint16_t port = 0;
  std::optional<std::string> connect_host;
  bool enabled = false;
  bool auto_reconnect = false;
  std::string remote_abbreviation;
  std::string comment;

  friend bool operator==(const GuildPeerRow&, const GuildPeerRow&) = default;
};

struct GuildPeerTarget {
  std::string hostname;
  std::uint16_t port = 0;
  std::optional<std::string> connect_host;
  bool enabled = false;
  bool auto_reconnect = false;
  std::string remote_abbreviation;
  protocol::SecretBytes key;  // at least 16 bytes
};

// The input checks, before any database work; the trimmed connect host (none when blank).
[[nodiscard]] std::expected<std::optional<std::string>, GuildPeerError> validate_guild_peer_request(
    const GuildPeerRequest& request);

// Needs a key. RegisteredAsLink when a linked server has the host in any letter case;
// AlreadyExists when a peer has it. The check and the insert are one transaction.
[[nodiscard]] std::expected<void, GuildPeerError> create_guild_peer(
    const db::MainDatabase& database, const GuildPeerRequest& request);
// Without a key the stored one is kept, and so is a key equal to the stored one: true then (an
// equal key is no change). The abbreviation is never touched.
[[nodiscard]] std::expected<bool, GuildPeerError> update_guild_peer(
    const db::MainDatabase& database, const GuildPeerRequest& request);
// Turns on the peer's row, as asking to connect a switched-off peer does; true when it was off
// (false also when no such row exists).
[[nodiscard]] std::expected<bool, GuildPeerError> enable_guild_peer(const db::MainDatabase& database,
                                                                    std::string_view host);
[[nodiscard]] std::expected<void, GuildPeerError> delete_guild_peer(
    const db::MainDatabase& database, std::string_view host);
// Host order (case-insensitive); the keys never appear.
[[nodiscard]] std::expected<std::vector<GuildPeerRow>, GuildPeerError> list_guild_peers(
    const db::MainDatabase& database);
// Every peer, disabled ones included, with its key opened.
[[nodiscard]] std::expected<std::vector<GuildPeerTarget>, GuildPeerError>
load_guild_peers_with_keys(const db::MainDatabase& database);
// Stores the reported abbreviation, or the empty text when the report is not a valid one.
[[nodiscard]] std::expected<void, GuildPeerError> store_guild_peer_remote_abbreviation(
    const db::MainDatabase& database, std::string_view host,
    std::string_view abbreviation);
// Whether the host is a linked server; a failed check counts as yes.
[[nodiscard]] std::expected<bool, GuildPeerError> is_linked_server_host(
    const db::MainDatabase& database, std::string_view host);
[[nodiscard]] std::expected<void, GuildPeerError> ensure_not_linked_server(
    db::Connection& connection, std::string_view host);

}  // namespace korvane::server_link_persistence
