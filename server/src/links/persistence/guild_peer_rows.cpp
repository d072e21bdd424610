#include "links/persistence/guild_peer_rows.hpp"

#include <sqlite3.h>

#include <array>

#include "storage/db/nullable_statement.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "storage/db/store_transaction.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/sealed_value.hpp"
#include "links/persistence/guild_text_rules.hpp"
#include "links/persistence/link_text_rules.hpp"
#include "utf8.hpp"

namespace korvane::server_link_persistence {
namespace {

using db::Blob;
using db::Connection;
using db::OptionalSqlValue;
using db::Row;
using db::SqliteError;
using db::SqlValue;
using db::StoreError;

constexpr std::string_view kLinkedServerByHost =
    "SELECT 1 FROM linked_servers WHERE hostname = ?1 COLLATE NOCASE LIMIT 1";
constexpr std::string_view kInsertPeer =
    "INSERT INTO guild_peers (hostname, port, connect_host, enabled, key_ciphertext, "
    "auto_reconnect, comment) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view kUpdatePeer =
    "UPDATE guild_peers SET port = ?2, connect_host = ?3, enabled = ?4, key_ciphertext = "
    "COALESCE(?5, key_ciphertext), auto_reconnect = ?6, comment = ?7 WHERE hostname = ?1";
constexpr std::string_view kPeerKey = "SELECT key_ciphertext FROM guild_peers WHERE hostname = ?1";
constexpr std::string_view kEnablePeer = "UPDATE guild_peers SET enabled = 1 WHERE hostname = ?1 AND enabled = 0";
constexpr std::string_view kDeletePeer = "DELETE FROM guild_peers WHERE hostname = ?1";
constexpr std::string_view kListPeers =
    "SELECT hostname, port, connect_host, enabled, auto_reconnect, remote_abbreviation, comment "
    "FROM guild_peers ORDER BY hostname";
constexpr std::string_view kPeersWithKeys =
    "SELECT hostname, port, connect_host, enabled, auto_reconnect, remote_abbreviation, "
    "key_ciphertext FROM guild_peers ORDER BY hostname";
constexpr std::string_view kSetAbbreviation =
    "UPDATE guild_peers SET remote_abbreviation = ?2 WHERE hostname = ?1 AND remote_abbreviation "
    "<> ?2";

constexpr std::size_t kMinKeyBytes = 16;
constexpr std::size_t kMaxKeyBytes = 1024;
constexpr std::size_t kMaxCommentChars = 1000;
constexpr std::size_t kMaxConnectHostBytes = 253;

constexpr std::array<std::string_view, 6> kMessages{
    "guild peer storage failed",        "guild peer settings are invalid",
    "guild peer already exists",        "the server is registered as a link",
    "guild peer does not exist",        "stored guild peer is invalid",
};

GuildPeerError guild_invalid_input() { return GuildPeerErrorKind::InvalidInput; }
GuildPeerError invalid_stored_peer() { return GuildPeerErrorKind::InvalidStored; }
GuildPeerError guild_storage_error(SqliteError error) { return GuildPeerError(StoreError(std::move(error))); }

std::int64_t guild_flag(bool value) { return value ? 1 : 0; }

// Counts characters; none when the text is not well-formed UTF-8.
std::optional<std::size_t> character_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (encoding::next_code_point(text, pos) == encoding::kInvalidUtf8) return std::nullopt;
    ++count;
  }
  return count;
}

bool connect_host_ok(std::string_view host) {
  if (host.size() > kMaxConnectHostBytes) return false;
  std::size_t pos = 0;
  while (pos < host.size()) {
    const std::int32_t c = encoding::next_code_point(host, pos);
    if (c == encoding::kInvalidUtf8) return false;
    const auto cp = static_cast<char32_t>(c);
    if (is_link_white_space(cp) || is_link_control(cp)) return false;
  }
  return true;
}

[[nodiscard]] std::expected<db::ConnectionLease, GuildPeerError> connect_for_peers(const db::MainDatabase& database,
                                                           db::Access access) {
  auto connection = database.borrow(access);
  if (!connection) return std::unexpected(GuildPeerError(std::move(connection.error())));
  return std::move(*connection);
}

[[nodiscard]] std::expected<security::SealedValue, GuildPeerError> seal_key(
    const db::MainDatabase& database, const protocol::SecretBytes& key) {
  auto application_key = security::load_or_create_application_secret(database);
  if (!application_key) return std::unexpected(GuildPeerError(std::move(application_key.error())));
  auto sealed = security::seal_with_application_key(*application_key, key);
  if (!sealed) return std::unexpected(GuildPeerError(std::move(sealed.error())));
  return std::move(*sealed);
}

// Whether the peer's stored key, opened, equals the given one (compared in constant time); false
// when it cannot be read or opened, so that the given key is sealed afresh.
bool stored_key_equals(const db::MainDatabase& database, std::string_view host, const protocol::SecretBytes& key) {
  auto application_key = security::load_or_create_application_secret(database);
  if (!application_key) return false;
  auto connection = database.borrow(db::Access::Read);
  if (!connection) return false;
  auto stored = db::absent_when_no_row(db::query_single_row(
      *connection, kPeerKey, {host}, [](const Row& row) { return row.blob(0); }));
  if (!stored || !*stored) return false;
  const auto opened = security::open_with_application_key(*application_key, std::span<const std::uint8_t>(**stored));
  return opened && security::secrets_equal(*opened, key);
}

struct StoredPeer {
  std::string hostname;
  std::int64_t port = 0;
  std::optional<std::string> connect_host;
  std::int64_t enabled = 0;
  std::int64_t auto_reconnect = 0;
  std::string remote_abbreviation;
  std::string last_text;  // comment (list)
  Blob key;               // key_ciphertext (load)
};

// Columns 0..5 as in both selects; column 6 is a text or a blob.
template <bool kWithKey>
[[nodiscard]] std::expected<StoredPeer, SqliteError> read_peer(const Row& row) {
  StoredPeer peer;
  auto hostname = row.text(0);
  if (!hostname) return std::unexpected(std::move(hostname.error()));
  peer.hostname = std::move(*hostname);
  auto connect_host = row.optional_text(2);
  if (!connect_host) return std::unexpected(std::move(connect_host.error()));
  peer.connect_host = std::move(*connect_host);
  std::int64_t* integers[] = {&peer.port, &peer.enabled, &peer.auto_reconnect};
  const int columns[] = {1, 3, 4};
  for (int i = 0; i < 3; ++i) {
    auto value = row.integer(columns[i]);
    if (!value) return std::unexpected(std::move(value.error()));
    *integers[i] = *value;
  }
  auto abbreviation = row.text(5);
  if (!abbreviation) return std::unexpected(std::move(abbreviation.error()));
  peer.remote_abbreviation = std::move(*abbreviation);
  if constexpr (kWithKey) {
    auto key = row.blob(6);
    if (!key) return std::unexpected(std::move(key.error()));
    peer.key = std::move(*key);
  } else {
    auto comment = row.text(6);
    if (!comment) return std::unexpected(std::move(comment.error()));
    peer.last_text = std::move(*comment);
  }
  return peer;
}

// Port 1..65535 and the two flags 0/1, else InvalidStored.
[[nodiscard]] std::expected<GuildPeerRow, GuildPeerError> check_peer(StoredPeer& peer) {
  if (peer.port < 1 || peer.port > 65535) return std::unexpected(invalid_stored_peer());
  if ((peer.enabled != 0 && peer.enabled != 1) ||
      (peer.auto_reconnect != 0 && peer.auto_reconnect != 1)) {
    return std::unexpected(invalid_stored_peer());
  }
  return GuildPeerRow{
      .hostname = std::move(peer.hostname),
      .port = static_cast<std::uint16_t>(peer.port),
      .connect_host = std::move(peer.connect_host),
      .enabled = peer.enabled == 1,
      .auto_reconnect = peer.auto_reconnect == 1,
      .remote_abbreviation = std::move(peer.remote_abbreviation),
      .comment = std::move(peer.last_text),
  };
}

}  // namespace

std::string GuildPeerError::message() const {
  return std::string(kMessages[static_cast<std::size_t>(kind_)]);
}

std::expected<std::optional<std::string>, GuildPeerError> validate_guild_peer_request(
    const GuildPeerRequest& request) {
  if (!is_valid_guild_host_name(request.hostname) || request.port == 0) {
    return std::unexpected(guild_invalid_input());
  }
  if (request.key && (request.key->size() < kMinKeyBytes || request.key->size() > kMaxKeyBytes)) {
    return std::unexpected(guild_invalid_input());
  }
  const auto comment_chars = character_count(request.comment);
  if (!comment_chars || *comment_chars > kMaxCommentChars) return std::unexpected(guild_invalid_input());
  if (!request.connect_host) return std::nullopt;
  const std::string_view trimmed = trim_link_white_space(*request.connect_host);
  if (trimmed.empty()) return std::nullopt;
  if (!connect_host_ok(trimmed)) return std::unexpected(guild_invalid_input());
  return std::string(trimmed);
}

std::expected<void, GuildPeerError> ensure_not_linked_server(Connection& connection,
                                                                           std::string_view host) {
  auto found = db::absent_when_no_row(db::query_single_row(
      connection, kLinkedServerByHost, {host}, db::read_integer_column));
  if (!found) return std::unexpected(GuildPeerError(std::move(found.error())));
  if (*found) return std::unexpected(GuildPeerErrorKind::RegisteredAsLink);
  return {};
}

std::expected<void, GuildPeerError> create_guild_peer(const db::MainDatabase& database,
                                                      const GuildPeerRequest& request) {
  auto connect_host = validate_guild_peer_request(request);
  if (!connect_host) return std::unexpected(std::move(connect_host.error()));
  if (!request.key) return std::unexpected(guild_invalid_input());
  auto sealed = seal_key(database, *request.key);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  auto connection = connect_for_peers(database, db::Access::Write);
  if (!connection) return std::unexpected(std::move(connection.error()));
  // The clash check reads before the insert writes: take the write lock at once.
  auto transaction = db::StoreTransaction::begin(*connection, db::kBeginImmediate);
  if (!transaction) return std::unexpected(GuildPeerError(std::move(transaction.error())));
  if (auto clash = ensure_not_linked_server(*connection, request.hostname); !clash) return clash;
  OptionalSqlValue connect_value;
  if (*connect_host) connect_value = SqlValue(**connect_host);
  auto inserted = db::execute_optional_statement(
      *connection, kInsertPeer,
      {request.hostname, std::int64_t{request.port}, connect_value, guild_flag(request.enabled),
       sealed->view(), guild_flag(request.auto_reconnect), request.comment});
  if (!inserted) {
    if (inserted.error().primary_code == SQLITE_CONSTRAINT) {
      return std::unexpected(GuildPeerErrorKind::AlreadyExists);
    }
    return std::unexpected(guild_storage_error(std::move(inserted.error())));
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(GuildPeerError(std::move(committed.error())));
  }
  return {};
}

std::expected<bool, GuildPeerError> update_guild_peer(const db::MainDatabase& database,
                                                      const GuildPeerRequest& request) {
  auto connect_host = validate_guild_peer_request(request);
  if (!connect_host) return std::unexpected(std::move(connect_host.error()));
  std::optional<security::SealedValue> sealed;
  // The stored key sent again (the console's form saves what it holds) stays as it is sealed.
  const bool kept = request.key && stored_key_equals(database, request.hostname, *request.key);
  if (request.key && !kept) {
    auto made = seal_key(database, *request.key);
    if (!made) return std::unexpected(std::move(made.error()));
    sealed = std::move(*made);
  }
  auto connection = connect_for_peers(database, db::Access::Write);
  if (!connection) return std::unexpected(std::move(connection.error()));
  OptionalSqlValue connect_value, key_value;
  if (*connect_host) connect_value = SqlValue(**connect_host);
  if (sealed) key_value = SqlValue(sealed->view());
  auto changed = db::execute_optional_statement(
      *connection, kUpdatePeer,
      {request.hostname, std::int64_t{request.port}, connect_value, guild_flag(request.enabled),
       key_value, guild_flag(request.auto_reconnect), request.comment});
  if (!changed) return std::unexpected(guild_storage_error(std::move(changed.error())));
  if (*changed != 1) return std::unexpected(GuildPeerErrorKind::NotFound);
  return kept;
}

std::expected<bool, GuildPeerError> enable_guild_peer(const db::MainDatabase& database, std::string_view host) {
  auto connection = connect_for_peers(database, db::Access::Write);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto changed = db::execute_statement(*connection, kEnablePeer, {host});
  if (!changed) return std::unexpected(guild_storage_error(std::move(changed.error())));
  return *changed == 1;
}

std::expected<void, GuildPeerError> delete_guild_peer(const db::MainDatabase& database,
                                                      std::string_view host) {
  auto connection = connect_for_peers(database, db::Access::Write);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto deleted = db::execute_statement(*connection, kDeletePeer, {host});
  if (!deleted) return std::unexpected(guild_storage_error(std::move(deleted.error())));
  if (*deleted != 1) return std::unexpected(GuildPeerErrorKind::NotFound);
  return {};
}

std::expected<std::vector<GuildPeerRow>, GuildPeerError> list_guild_peers(
    const db::MainDatabase& database) {
  auto connection = connect_for_peers(database, db::Access::Read);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto stored = db::query_rows(*connection, kListPeers, {}, read_peer<false>);
  if (!stored) return std::unexpected(guild_storage_error(std::move(stored.error())));
  std::vector<GuildPeerRow> rows;
  rows.reserve(stored->size());
  for (StoredPeer& peer : *stored) {
    auto row = check_peer(peer);
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
  return rows;
}

std::expected<std::vector<GuildPeerTarget>, GuildPeerError> load_guild_peers_with_keys(
    const db::MainDatabase& database) {
  auto application_key = security::load_or_create_application_secret(database);
  if (!application_key) return std::unexpected(GuildPeerError(std::move(application_key.error())));
  auto connection = connect_for_peers(database, db::Access::Read);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto stored = db::query_rows(*connection, kPeersWithKeys, {}, read_peer<true>);
  if (!stored) return std::unexpected(guild_storage_error(std::move(stored.error())));
  std::vector<GuildPeerTarget> targets;
  targets.reserve(stored->size());
  for (StoredPeer& peer : *stored) {
    // An opened key is a SecretBytes: its buffer is zeroed whenever it is dropped, also when
    // the row is refused below.
    auto key = security::open_with_application_key(*application_key,
                                                   std::span<const std::uint8_t>(peer.key));
    if (!key) {
      return std::unexpected(GuildPeerError(StoreError(db::StoreErrorKind::InvalidCiphertext)));
    }
    if (key->size() < kMinKeyBytes) return std::unexpected(invalid_stored_peer());
    auto row = check_peer(peer);
    if (!row) return std::unexpected(std::move(row.error()));
    targets.push_back(GuildPeerTarget{
        .hostname = std::move(row->hostname),
        .port = row->port,
        .connect_host = std::move(row->connect_host),
        .enabled = row->enabled,
        .auto_reconnect = row->auto_reconnect,
        .remote_abbreviation = std::move(row->remote_abbreviation),
        .key = std::move(*key),
    });
  }
  return targets;
}

std::expected<void, GuildPeerError> store_guild_peer_remote_abbreviation(
    const db::MainDatabase& database, std::string_view host, std::string_view abbreviation) {
  const std::string_view stored =
      is_valid_server_abbreviation(abbreviation) ? abbreviation : std::string_view();
  auto connection = connect_for_peers(database, db::Access::Write);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (auto written = db::execute_statement(*connection, kSetAbbreviation, {host, stored});
      !written) {
    return std::unexpected(guild_storage_error(std::move(written.error())));
  }
  return {};
}

std::expected<bool, GuildPeerError> is_linked_server_host(const db::MainDatabase& database,
                                                          std::string_view host) {
  auto connection = connect_for_peers(database, db::Access::Read);
  if (!connection) return std::unexpected(std::move(connection.error()));
  // A host whose status cannot be read is treated as a linked server.
  return !ensure_not_linked_server(*connection, host).has_value();
}

}  // namespace korvane::server_link_persistence
