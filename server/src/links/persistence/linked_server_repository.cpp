#include "links/persistence/linked_server_repository.hpp"

#include <cstdio>

#include "ascii_case.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "storage/db/store_transaction.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/sealed_value.hpp"
#include "links/persistence/linked_server_rows.hpp"

namespace korvane::server_link_persistence {
namespace {

using db::Blob;
using db::Connection;
using db::Row;
using db::SqliteError;
using db::StoreError;

constexpr std::string_view kEnabledLinks =
    "SELECT hostname, port, password_ciphertext, lan_override_ip, compression_mode, "
    "auto_reconnect, reconnect_seconds, redirect_target, remote_password_ciphertext, auth_mode "
    "FROM linked_servers WHERE enabled = 1 ORDER BY hostname COLLATE NOCASE, port";
constexpr std::string_view kLinkByHost =
    "SELECT hostname, port, lan_override_ip, compression_mode, auto_reconnect, reconnect_seconds, "
    "redirect_target, auth_mode FROM linked_servers WHERE hostname = ?1 COLLATE NOCASE AND (?2 = 0 "
    "OR port = ?2) ORDER BY port LIMIT 1";
constexpr std::string_view kRemotePassword =
    "SELECT remote_password_ciphertext FROM linked_servers WHERE hostname = ?1 COLLATE NOCASE AND "
    "port = ?2";
constexpr std::string_view kPassword =
    "SELECT password_ciphertext FROM linked_servers WHERE hostname = ?1 COLLATE NOCASE AND port = "
    "?2";
constexpr std::string_view kSetAllPasswords = "UPDATE linked_servers SET password_ciphertext = ?1";
constexpr std::string_view kSetAlias =
    "UPDATE linked_servers SET alias = ?1 WHERE hostname = ?2 COLLATE NOCASE";
constexpr std::string_view kGuildPeerByHost = "SELECT 1 FROM guild_peers WHERE hostname = ?1";
constexpr std::string_view kAliasWriteDegraded = "KORVANE_SERVER_LINK_DEGRADED error_id=alias-write\n";

constexpr std::size_t kMaxAliasBytes = 253;

LinkedServerError repository_storage_error(SqliteError error) { return LinkedServerError(StoreError(std::move(error))); }

struct EnabledLinkRow {
  StoredLinkFields fields;
  Blob password;
  Blob remote_password;
};

[[nodiscard]] std::expected<std::string, SqliteError> text_at(const Row& row, int column) {
  return row.text(column);
}

// Reads hostname, port, lan, compression, auto_reconnect, reconnect_seconds, redirect, auth
// from the given columns.
[[nodiscard]] std::expected<StoredLinkFields, SqliteError> read_fields(const Row& row,
                                                                       const int (&columns)[8]) {
  StoredLinkFields fields;
  auto hostname = text_at(row, columns[0]);
  if (!hostname) return std::unexpected(std::move(hostname.error()));
  fields.hostname = std::move(*hostname);
  auto lan = row.optional_text(columns[2]);
  if (!lan) return std::unexpected(std::move(lan.error()));
  fields.lan_override_ip = std::move(*lan);
  auto compression = text_at(row, columns[3]);
  if (!compression) return std::unexpected(std::move(compression.error()));
  fields.compression_mode = std::move(*compression);
  auto auth = text_at(row, columns[7]);
  if (!auth) return std::unexpected(std::move(auth.error()));
  fields.auth_mode = std::move(*auth);
  std::int64_t* integers[] = {&fields.port, &fields.auto_reconnect, &fields.reconnect_seconds,
                              &fields.redirect_target};
  const int integer_columns[] = {columns[1], columns[4], columns[5], columns[6]};
  for (int i = 0; i < 4; ++i) {
    auto value = row.integer(integer_columns[i]);
    if (!value) return std::unexpected(std::move(value.error()));
    *integers[i] = *value;
  }
  return fields;
}

[[nodiscard]] std::expected<EnabledLinkRow, SqliteError> read_enabled_row(const Row& row) {
  auto fields = read_fields(row, {0, 1, 3, 4, 5, 6, 7, 9});
  if (!fields) return std::unexpected(std::move(fields.error()));
  auto password = row.blob(2);
  if (!password) return std::unexpected(std::move(password.error()));
  auto remote = row.blob(8);
  if (!remote) return std::unexpected(std::move(remote.error()));
  return EnabledLinkRow{std::move(*fields), std::move(*password), std::move(*remote)};
}

[[nodiscard]] std::expected<StoredLinkFields, SqliteError> read_by_host_row(const Row& row) {
  return read_fields(row, {0, 1, 2, 3, 4, 5, 6, 7});
}

[[nodiscard]] std::expected<protocol::SecretBytes, LinkedServerError> open_stored(
    const security::ApplicationKey& key, const Blob& sealed) {
  auto opened = security::open_with_application_key(key, std::span<const std::uint8_t>(sealed));
  if (!opened) return std::unexpected(LinkedServerErrorKind::InvalidStored);
  return std::move(*opened);
}

LinkTarget to_target(CheckedLinkFields checked) {
  return LinkTarget{
      .hostname = std::move(checked.hostname),
      .endpoint = std::move(checked.endpoint),
      .lan_override_ip = std::move(checked.lan_override_ip),
      .reconnect_delay = std::chrono::seconds(checked.reconnect_seconds),
      .port = checked.port,
      .auth_mode = checked.auth_mode,
      .auto_reconnect = checked.auto_reconnect,
      .redirect_target = checked.redirect_target,
      .compression_mode = checked.compression_mode,
  };
}

// "host:port" with a valid non-zero port, else the whole text with port 0 (any port).
std::pair<std::string_view, std::uint16_t> split_host_target(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    if (const auto port = parse_decimal_port(text.substr(colon + 1)); port && *port != 0) {
      return {text.substr(0, colon), *port};
    }
  }
  return {text, 0};
}

}  // namespace

std::expected<void, LinkedServerError> ensure_not_guild_peer(Connection& connection,
                                                                           std::string_view host) {
  auto found = db::absent_when_no_row(db::query_single_row(
      connection, kGuildPeerByHost, {host}, db::read_integer_column));
  if (!found) return std::unexpected(LinkedServerError(std::move(found.error())));
  if (*found) return std::unexpected(LinkedServerErrorKind::RegisteredAsGuild);
  return {};
}

std::expected<LinkRuntimeConfiguration, LinkedServerError> load_link_runtime_configuration(
    const LinkedServerRepository& repository) {
  auto key = security::load_or_create_application_secret(repository.database);
  if (!key) return std::unexpected(LinkedServerError(std::move(key.error())));
  auto connection = repository.database.reader();
  if (!connection) return std::unexpected(LinkedServerError(std::move(connection.error())));
  auto rows = db::query_rows(*connection, kEnabledLinks, {}, read_enabled_row);
  if (!rows) return std::unexpected(repository_storage_error(std::move(rows.error())));

  LinkRuntimeConfiguration configuration;
  auto credentials = std::make_shared<LinkCredentialTable>();
  for (EnabledLinkRow& row : *rows) {
    auto checked = check_link_fields(std::move(row.fields), HostForm::MustBeNormal);
    if (!checked) return std::unexpected(std::move(checked.error()));
    auto password = open_stored(*key, row.password);
    if (!password) return std::unexpected(std::move(password.error()));
    auto remote = open_stored(*key, row.remote_password);
    if (!remote) return std::unexpected(std::move(remote.error()));
    LinkTarget target = to_target(std::move(*checked));
    configuration.options[LinkKey{encoding::ascii_lowercase(target.hostname), target.port}] = LinkOptions{
        .endpoint = target.endpoint,
        .hostname = target.hostname,
        .port = target.port,
        .redirect_target = target.redirect_target,
        .auth_mode = target.auth_mode,
        .compression_mode = target.compression_mode,
    };
    LinkKey key_of_row{target.hostname, target.port};
    // Two rows of one key would give the link two passwords: refuse the load. The opened
    // passwords are zeroed as their last copies drop.
    if (credentials->passwords.contains(key_of_row)) {
      return std::unexpected(LinkedServerErrorKind::InvalidStored);
    }
    credentials->passwords.emplace(key_of_row, std::move(*password));
    credentials->remote_passwords.emplace(std::move(key_of_row), std::move(*remote));
    configuration.endpoints.push_back(target.endpoint);
    configuration.targets.push_back(std::move(target));
  }
  auto settings = read_server_link_settings(*connection);
  if (!settings) return std::unexpected(std::move(settings.error()));
  configuration.settings = std::move(*settings);
  configuration.credentials = std::move(credentials);
  return configuration;
}

std::expected<std::optional<LinkTarget>, LinkedServerError> load_linked_server_by_host(
    const LinkedServerRepository& repository, std::string_view target) {
  const auto [host, port] = split_host_target(trim_link_white_space(target));
  auto connection = repository.database.reader();
  if (!connection) return std::unexpected(LinkedServerError(std::move(connection.error())));
  auto row = db::absent_when_no_row(
      db::query_single_row(*connection, kLinkByHost, {host, std::int64_t{port}}, read_by_host_row));
  if (!row) return std::unexpected(LinkedServerError(std::move(row.error())));
  if (!*row) return std::nullopt;
  auto checked = check_link_fields(std::move(**row), HostForm::MayDiffer);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return to_target(std::move(*checked));
}

std::optional<protocol::SecretBytes> load_linked_server_password(
    const LinkedServerRepository& repository, bool remote, std::string_view host,
    std::uint16_t port) {
  auto connection = repository.database.reader();
  if (!connection) return std::nullopt;
  auto sealed =
      db::query_single_row(*connection, remote ? kRemotePassword : kPassword,
                           {host, std::int64_t{port}}, [](const Row& row) { return row.blob(0); });
  connection->give_back();
  if (!sealed) return std::nullopt;
  auto key = security::load_or_create_application_secret(repository.database);
  if (!key) return std::nullopt;
  auto opened = open_stored(*key, *sealed);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

std::expected<void, LinkedServerError> store_linked_server_password(
    const LinkedServerRepository& repository, std::string_view password) {
  // The same length rule as create and update: an empty password would let any peer that
  // sends none pass the link check.
  if (!link_password_length_ok(password)) return std::unexpected(LinkedServerErrorKind::InvalidInput);
  auto key = security::load_or_create_application_secret(repository.database);
  if (!key) return std::unexpected(LinkedServerError(std::move(key.error())));
  auto sealed = security::seal_with_application_key(*key, password);
  if (!sealed) return std::unexpected(LinkedServerError(std::move(sealed.error())));
  auto connection = repository.database.writer();
  if (!connection) return std::unexpected(LinkedServerError(std::move(connection.error())));
  auto transaction = db::StoreTransaction::begin(*connection, db::kBeginImmediate);
  if (!transaction) return std::unexpected(LinkedServerError(std::move(transaction.error())));
  if (auto updated = db::execute_statement(*connection, kSetAllPasswords, {sealed->view()});
      !updated) {
    return std::unexpected(repository_storage_error(std::move(updated.error())));
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(LinkedServerError(std::move(committed.error())));
  }
  return {};
}

void store_linked_server_alias(const LinkedServerRepository& repository, std::string_view host,
                               std::string_view alias) {
  const auto normal = normalize_link_host_name(host);
  if (!normal) return;
  if (alias.size() > kMaxAliasBytes || alias.find_first_of(std::string_view("\0\n\r", 3)) !=
                                           std::string_view::npos) {
    return;
  }
  auto connection = repository.database.writer();
  if (!connection) return;
  if (!db::execute_statement(*connection, kSetAlias, {alias, *normal})) {
    std::fwrite(kAliasWriteDegraded.data(), 1, kAliasWriteDegraded.size(), stderr);
  }
}

}  // namespace korvane::server_link_persistence
