#include "links/persistence/linked_server_admin.hpp"

#include <sqlite3.h>

#include <limits>

#include "storage/db/nullable_statement.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/sealed_value.hpp"
#include "links/persistence/linked_server_rows.hpp"

namespace korvane::server_link_persistence {
namespace {

using db::Connection;
using db::OptionalSqlValue;
using db::Row;
using db::SqliteError;
using db::SqlValue;
using db::StoreError;
using security::SealedValue;

constexpr std::string_view kInsertLink =
    "INSERT INTO linked_servers (hostname, port, enabled, password_ciphertext, "
    "remote_password_ciphertext, auth_mode, lan_override_ip, compression_mode, auto_reconnect, "
    "reconnect_seconds, redirect_target, comment, network_build) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, ?10, ?11, ?12, ?13)";
constexpr std::string_view kUpdateLink =
    "UPDATE linked_servers SET enabled = ?1, password_ciphertext = COALESCE(?2, "
    "password_ciphertext), remote_password_ciphertext = COALESCE(?3, remote_password_ciphertext), "
    "auth_mode = COALESCE(?4, auth_mode), lan_override_ip = ?5, compression_mode = ?6, "
    "auto_reconnect = ?7, reconnect_seconds = ?8, redirect_target = COALESCE(?9, "
    "redirect_target), comment = ?10, hostname = COALESCE(?13, hostname), port = COALESCE(?14, port) "
    "WHERE hostname = ?11 AND port = ?12";
constexpr std::string_view kDeleteLink =
    "DELETE FROM linked_servers WHERE hostname = ?1 AND port = ?2";
constexpr std::string_view kEnableLink =
    "UPDATE linked_servers SET enabled = 1 WHERE hostname = ?1 AND port = ?2 AND enabled = 0";
constexpr std::string_view kCountLinks = "SELECT count(*) FROM linked_servers";
constexpr std::string_view kCountFilteredLinks =
    "SELECT count(*) FROM linked_servers WHERE instr(lower(hostname), lower(?1)) > 0";
constexpr std::string_view kLinksRevision =
    "SELECT revision FROM admin_read_revisions WHERE scope = 'linked_servers'";
constexpr std::string_view kLinksPage =
    "SELECT hostname, port, enabled, length(password_ciphertext), lan_override_ip, "
    "compression_mode, auto_reconnect, reconnect_seconds, redirect_target, comment, "
    "length(remote_password_ciphertext), auth_mode, alias\n"
    "FROM linked_servers\n"
    "WHERE instr(lower(hostname), lower(?1)) > 0\n"
    "AND (?2 = '' OR hostname COLLATE NOCASE > ?2 COLLATE NOCASE\n"
    "OR (hostname = ?2 COLLATE NOCASE AND port > ?3))\n"
    "ORDER BY hostname COLLATE NOCASE, port\n"
    "LIMIT ?4";
constexpr std::string_view kRevisionPrefix = "linked_servers:";
constexpr std::string_view kBuild19 = "19";
constexpr std::string_view kBuild18 = "18";

constexpr std::uint64_t kListAllPageSize = 1000;

LinkedServerError admin_invalid_input() { return LinkedServerErrorKind::InvalidInput; }
LinkedServerError admin_storage_error(SqliteError error) { return LinkedServerError(StoreError(std::move(error))); }

[[nodiscard]] std::expected<SealedValue, LinkedServerError> seal(
    const security::ApplicationKey& key, const protocol::SecretBytes& plaintext) {
  auto sealed = security::seal_with_application_key(key, plaintext);
  if (!sealed) return std::unexpected(LinkedServerError(std::move(sealed.error())));
  return std::move(*sealed);
}

[[nodiscard]] std::expected<db::ConnectionLease, LinkedServerError> connect(
    const LinkedServerRepository& repository, db::Access access) {
  auto connection = repository.database.borrow(access);
  if (!connection) return std::unexpected(LinkedServerError(std::move(connection.error())));
  return std::move(*connection);
}

std::int64_t admin_flag(bool value) { return value ? 1 : 0; }

struct StoredPageRow {
  StoredLinkFields fields;
  std::int64_t enabled = 0;
  std::int64_t password_length = 0;
  std::int64_t remote_password_length = 0;
  std::string comment;
  std::string alias;
};

[[nodiscard]] std::expected<StoredPageRow, SqliteError> read_page_row(const Row& row) {
  StoredPageRow stored;
  auto hostname = row.text(0);
  if (!hostname) return std::unexpected(std::move(hostname.error()));
  stored.fields.hostname = std::move(*hostname);
  auto lan = row.optional_text(4);
  if (!lan) return std::unexpected(std::move(lan.error()));
  stored.fields.lan_override_ip = std::move(*lan);
  std::string* texts[] = {&stored.fields.compression_mode, &stored.comment,
                          &stored.fields.auth_mode, &stored.alias};
  const int text_columns[] = {5, 9, 11, 12};
  for (int i = 0; i < 4; ++i) {
    auto text = row.text(text_columns[i]);
    if (!text) return std::unexpected(std::move(text.error()));
    *texts[i] = std::move(*text);
  }
  std::int64_t* integers[] = {&stored.fields.port,          &stored.enabled,
                              &stored.password_length,      &stored.fields.auto_reconnect,
                              &stored.fields.reconnect_seconds, &stored.fields.redirect_target,
                              &stored.remote_password_length};
  const int integer_columns[] = {1, 2, 3, 6, 7, 8, 10};
  for (int i = 0; i < 7; ++i) {
    auto value = row.integer(integer_columns[i]);
    if (!value) return std::unexpected(std::move(value.error()));
    *integers[i] = *value;
  }
  return stored;
}

[[nodiscard]] std::expected<LinkedServerRow, LinkedServerError> to_row(StoredPageRow stored) {
  auto enabled = stored_link_flag(stored.enabled);
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  auto checked = check_link_fields(std::move(stored.fields), HostForm::MustBeNormal);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return LinkedServerRow{
      .hostname = std::move(checked->hostname),
      .port = checked->port,
      .enabled = *enabled,
      .has_password = stored.password_length > 0,
      .lan_override_ip = std::move(checked->lan_override_ip),
      .compression_mode = checked->compression_mode,
      .auto_reconnect = checked->auto_reconnect,
      .reconnect_seconds = checked->reconnect_seconds,
      .redirect_target = checked->redirect_target,
      .comment = std::move(stored.comment),
      .has_remote_password = stored.remote_password_length > 0,
      .auth_mode = checked->auth_mode,
      .alias = std::move(stored.alias),
  };
}

}  // namespace

std::expected<void, LinkedServerError> create_linked_server(
    const LinkedServerRepository& repository, const CreateLinkedServerRequest& request,
    bool build_19) {
  const auto host = normalize_link_host_name(request.hostname);
  if (!host || request.port == 0 || !link_password_length_ok(request.password.expose().view()) ||
      !link_password_length_ok(request.remote_password.expose().view())) {
    return std::unexpected(admin_invalid_input());
  }
  auto key = security::load_or_create_application_secret(repository.database);
  if (!key) return std::unexpected(LinkedServerError(std::move(key.error())));
  auto password = seal(*key, request.password);
  if (!password) return std::unexpected(std::move(password.error()));
  auto remote = seal(*key, request.remote_password);
  if (!remote) return std::unexpected(std::move(remote.error()));
  std::optional<std::string_view> lan_text;
  if (request.lan_override_ip) lan_text = *request.lan_override_ip;
  auto lan = normalize_lan_override_ip(lan_text);
  if (!lan) return std::unexpected(std::move(lan.error()));
  if (request.reconnect_seconds <= 0) return std::unexpected(admin_invalid_input());

  auto connection = connect(repository, db::Access::Write);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (auto clash = ensure_not_guild_peer(*connection, *host); !clash) return clash;
  OptionalSqlValue lan_value;
  if (*lan) lan_value = SqlValue(**lan);
  auto inserted = db::execute_optional_statement(
      *connection, kInsertLink,
      {*host, std::int64_t{request.port}, admin_flag(request.enabled), password->view(), remote->view(),
       link_auth_text(request.authentication), lan_value,
       link_compression_text(request.compression_mode), admin_flag(request.auto_reconnect),
       request.reconnect_seconds, admin_flag(request.redirect_target), request.comment,
       build_19 ? kBuild19 : kBuild18});
  if (!inserted) {
    if (inserted.error().primary_code == SQLITE_CONSTRAINT) {
      return std::unexpected(LinkedServerErrorKind::AlreadyExists);
    }
    return std::unexpected(admin_storage_error(std::move(inserted.error())));
  }
  return {};
}

std::expected<KeptLinkPasswords, LinkedServerError> update_linked_server(
    const LinkedServerRepository& repository, const UpdateLinkedServerRequest& request) {
  const auto host = normalize_link_host_name(request.hostname);
  if (!host || request.port == 0) return std::unexpected(admin_invalid_input());
  std::optional<std::string_view> lan_text;
  if (request.lan_override_ip) lan_text = *request.lan_override_ip;
  auto lan = normalize_lan_override_ip(lan_text);
  if (!lan) return std::unexpected(std::move(lan.error()));
  if (request.reconnect_seconds <= 0) return std::unexpected(admin_invalid_input());
  // A row may be pointed at another server name or port (the other server renamed or moved):
  // the same checks as a new row's.
  std::optional<std::string> new_host;
  if (request.new_hostname) {
    new_host = normalize_link_host_name(*request.new_hostname);
    if (!new_host) return std::unexpected(admin_invalid_input());
  }
  if (request.new_port && *request.new_port == 0) return std::unexpected(admin_invalid_input());

  auto key = security::load_or_create_application_secret(repository.database);
  if (!key) return std::unexpected(LinkedServerError(std::move(key.error())));
  std::optional<SealedValue> password;
  std::optional<SealedValue> remote;
  KeptLinkPasswords kept;
  const struct {
    const std::optional<protocol::SecretBytes>* plain;
    std::optional<SealedValue>* sealed;
    bool remote;
    bool* kept;
  } secrets[] = {{&request.password, &password, false, &kept.password},
                 {&request.remote_password, &remote, true, &kept.remote_password}};
  for (const auto& [plain, sealed, is_remote, is_kept] : secrets) {
    if (!*plain) continue;
    if (!link_password_length_ok((*plain)->expose().view())) {
      return std::unexpected(admin_invalid_input());
    }
    // The stored password sent again (the console's form saves what it holds) stays as it is.
    const auto stored = load_linked_server_password(repository, is_remote, *host, request.port);
    if (stored && security::secrets_equal(*stored, **plain)) {
      *is_kept = true;
      continue;
    }
    auto made = seal(*key, **plain);
    if (!made) return std::unexpected(std::move(made.error()));
    *sealed = std::move(*made);
  }

  auto connection = connect(repository, db::Access::Write);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (new_host) {
    if (auto clash = ensure_not_guild_peer(*connection, *new_host); !clash) return std::unexpected(std::move(clash.error()));
  }
  OptionalSqlValue password_value, remote_value, auth_value, lan_value, redirect_value, host_value, port_value;
  if (new_host) host_value = SqlValue(*new_host);
  if (request.new_port) port_value = SqlValue(std::int64_t{*request.new_port});
  if (password) password_value = SqlValue(password->view());
  if (remote) remote_value = SqlValue(remote->view());
  if (request.authentication) auth_value = SqlValue(link_auth_text(*request.authentication));
  if (*lan) lan_value = SqlValue(**lan);
  if (request.redirect_target) redirect_value = SqlValue(admin_flag(*request.redirect_target));
  auto changed = db::execute_optional_statement(
      *connection, kUpdateLink,
      {admin_flag(request.enabled), password_value, remote_value, auth_value, lan_value,
       link_compression_text(request.compression_mode), admin_flag(request.auto_reconnect),
       request.reconnect_seconds, redirect_value, request.comment, *host,
       std::int64_t{request.port}, host_value, port_value});
  if (!changed) {
    if (changed.error().primary_code == SQLITE_CONSTRAINT) return std::unexpected(LinkedServerErrorKind::AlreadyExists);
    return std::unexpected(admin_storage_error(std::move(changed.error())));
  }
  if (*changed != 1) return std::unexpected(LinkedServerErrorKind::NotFound);
  return kept;
}

std::expected<void, LinkedServerError> delete_linked_server(
    const LinkedServerRepository& repository, std::string_view host, std::uint16_t port) {
  const auto normal = normalize_link_host_name(host);
  if (!normal || port == 0) return std::unexpected(admin_invalid_input());
  auto connection = connect(repository, db::Access::Write);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto deleted = db::execute_statement(*connection, kDeleteLink, {*normal, std::int64_t{port}});
  if (!deleted) return std::unexpected(admin_storage_error(std::move(deleted.error())));
  if (*deleted != 1) return std::unexpected(LinkedServerErrorKind::NotFound);
  return {};
}

std::expected<bool, LinkedServerError> enable_linked_server(const LinkedServerRepository& repository,
                                                          std::string_view host, std::uint16_t port) {
  const std::string key = port == 0 ? std::string(host) : std::string(host) + ":" + std::to_string(port);
  auto row = load_linked_server_by_host(repository, key);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(LinkedServerErrorKind::NotFound);
  auto connection = connect(repository, db::Access::Write);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto changed = db::execute_statement(*connection, kEnableLink, {(*row)->hostname, std::int64_t{(*row)->port}});
  if (!changed) return std::unexpected(admin_storage_error(std::move(changed.error())));
  return *changed == 1;
}

std::expected<std::int64_t, LinkedServerError> count_linked_servers(
    const LinkedServerRepository& repository) {
  auto connection = connect(repository, db::Access::Read);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto count = db::query_single_row(*connection, kCountLinks, {}, db::read_integer_column);
  if (!count) return std::unexpected(admin_storage_error(std::move(count.error())));
  if (*count < 0) return std::unexpected(LinkedServerErrorKind::InvalidStored);
  return *count;
}

std::expected<LinkedServerPage, LinkedServerError> list_linked_servers_page(
    const LinkedServerRepository& repository, const std::optional<std::string>& filter,
    const std::optional<std::pair<std::string, std::uint16_t>>& cursor, std::uint64_t limit) {
  if (limit == 0 || limit > std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
    return std::unexpected(admin_invalid_input());
  }
  auto connection = connect(repository, db::Access::Read);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto transaction = db::StoreTransaction::begin(*connection, db::kBeginDeferred);
  if (!transaction) return std::unexpected(LinkedServerError(std::move(transaction.error())));
  const std::string_view filter_text = filter ? std::string_view(*filter) : std::string_view();
  auto total = db::query_single_row(*connection, kCountFilteredLinks, {filter_text},
                                    db::read_integer_column);
  if (!total) return std::unexpected(admin_storage_error(std::move(total.error())));
  if (*total < 0) return std::unexpected(LinkedServerErrorKind::InvalidStored);
  auto revision = db::query_single_row(*connection, kLinksRevision, {}, db::read_integer_column);
  if (!revision) return std::unexpected(admin_storage_error(std::move(revision.error())));
  if (*revision < 0) return std::unexpected(LinkedServerErrorKind::InvalidStored);
  const std::string_view cursor_host =
      cursor ? std::string_view(cursor->first) : std::string_view();
  const std::int64_t cursor_port = cursor ? cursor->second : 0;
  auto stored = db::query_rows(
      *connection, kLinksPage,
      {filter_text, cursor_host, cursor_port, static_cast<std::int64_t>(limit)}, read_page_row);
  if (!stored) return std::unexpected(admin_storage_error(std::move(stored.error())));
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(LinkedServerError(std::move(committed.error())));
  }
  LinkedServerPage page;
  page.total_count = *total;
  page.revision_token = std::string(kRevisionPrefix) + std::to_string(*revision);
  page.rows.reserve(stored->size());
  for (StoredPageRow& row : *stored) {
    auto converted = to_row(std::move(row));
    if (!converted) return std::unexpected(std::move(converted.error()));
    page.rows.push_back(std::move(*converted));
  }
  return page;
}

std::expected<std::vector<LinkedServerRow>, LinkedServerError> list_all_linked_servers(
    const LinkedServerRepository& repository) {
  std::vector<LinkedServerRow> rows;
  std::optional<std::pair<std::string, std::uint16_t>> cursor;
  for (;;) {
    auto page = list_linked_servers_page(repository, std::nullopt, cursor, kListAllPageSize);
    if (!page) return std::unexpected(std::move(page.error()));
    const bool last = page->rows.size() < kListAllPageSize;
    if (!page->rows.empty()) cursor = std::pair{page->rows.back().hostname, page->rows.back().port};
    for (LinkedServerRow& row : page->rows) rows.push_back(std::move(row));
    if (last) return rows;
  }
}

}  // namespace korvane::server_link_persistence
