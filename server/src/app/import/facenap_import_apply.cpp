#include "app/import/facenap_import_apply.hpp"

#include <algorithm>
#include <cctype>

#include "ascii_case.hpp"
#include "storage/accounts/account_import.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/accounts/user_name_rules.hpp"
#include "storage/bans/ban_store_rows.hpp"
#include "storage/bans/ban_target.hpp"
#include "storage/bans/ban_text_rules.hpp"
#include "storage/db/nullable_statement.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "name_key.hpp"
#include "base/security/sealed_value.hpp"
#include "links/persistence/linked_server_repository.hpp"

namespace korvane::facenap_import {

namespace {

using server_link_persistence::LinkedServerErrorKind;

constexpr std::uint8_t kHighestLevel = 5;
constexpr std::size_t kMaxCredentialBytes = 1024;
constexpr std::string_view kAuditAction = "admin.import.facenap";
constexpr std::string_view kAuditTarget = "facenap";
constexpr std::string_view kAuditOutcome = "applied";

constexpr std::string_view kFindByKey =
    "SELECT users.id, users.username, registration_presence.present FROM users JOIN "
    "registration_presence ON registration_presence.user_id = users.id WHERE users.username_key = ?1";
constexpr std::string_view kRegisterAgain =
    "UPDATE registration_presence SET present = 1 WHERE user_id = ?1";
constexpr std::string_view kUpdateUser =
    "UPDATE users SET username = ?2, password_hash = ?3, password_kind = 'normal', level = ?4, "
    "updated_at = unixepoch() WHERE id = ?1";
constexpr std::string_view kUpdateLinkSync =
    "UPDATE user_link_sync SET password_ciphertext = ?2, credential_encoding = 'slavanap_encoded', "
    "downloads = ?3, uploads = ?4, last_ipv4 = ?5, last_seen = ?6, state_bits = ?7, last_set_by = "
    "?8 WHERE user_id = ?1";
constexpr std::string_view kUpdatePoints =
    "UPDATE point_accounts SET balance = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
    "WHERE user_id = ?1";
constexpr std::string_view kDeleteReissue =
    "DELETE FROM password_reissue_pending WHERE user_id = ?1";
constexpr std::string_view kDeleteBansOfTarget =
    "DELETE FROM ban_entries WHERE lower(COALESCE(username, '*')) = ?1 AND "
    "lower(COALESCE(ip_address, '*')) = ?2";
constexpr std::string_view kLinkExists =
    "SELECT EXISTS(SELECT 1 FROM linked_servers WHERE hostname = ?1 AND port = ?2)";
constexpr std::string_view kUpsertLink =
    "INSERT INTO linked_servers (hostname, port, enabled, password_ciphertext, "
    "remote_password_ciphertext, auth_mode, lan_override_ip, compression_mode, auto_reconnect, "
    "reconnect_seconds, redirect_target, comment, network_build) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, ?10, ?11, ?12, ?13) ON CONFLICT(hostname, port) DO UPDATE SET enabled = "
    "excluded.enabled, password_ciphertext = excluded.password_ciphertext, "
    "remote_password_ciphertext = excluded.remote_password_ciphertext, auth_mode = "
    "excluded.auth_mode, lan_override_ip = excluded.lan_override_ip, compression_mode = "
    "excluded.compression_mode, auto_reconnect = excluded.auto_reconnect, reconnect_seconds = "
    "excluded.reconnect_seconds, redirect_target = excluded.redirect_target, comment = "
    "excluded.comment, network_build = excluded.network_build";
constexpr std::string_view kInsertAudit =
    "INSERT INTO audit_events (occurred_at, actor, action, target, outcome, details_json) VALUES "
    "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?1, ?2, ?3, ?4, ?5)";

struct SelectedImportAccount {
  std::optional<std::int64_t> balance;
  std::uint8_t level = 0;
  std::string name;
  const ImportCredential* credential = nullptr;
  std::int64_t downloads = 0;
  std::int64_t uploads = 0;
  std::int64_t last_seen = 0;
  std::uint32_t last_ipv4 = 0;
  std::uint32_t state_bits = 0;
};

struct FoundAccount {
  db::Blob id;
  std::string username;
  std::int64_t present = 0;
};

using Apply = std::expected<void, ImportApplyError>;

[[nodiscard]] Apply store_failure(db::StoreError error) {
  return std::unexpected(ImportApplyError::of_store(std::move(error)));
}

bool credential_acceptable(std::string_view credential) {
  if (credential.empty() || credential.size() > kMaxCredentialBytes) return false;
  // Control characters: below U+0020, DEL, and the C1 range U+0080..U+009F (UTF-8 C2 80..C2 9F).
  for (std::size_t i = 0; i < credential.size(); ++i) {
    const auto c = static_cast<unsigned char>(credential[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == 0xc2 && i + 1 < credential.size()) {
      const auto next = static_cast<unsigned char>(credential[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  return true;
}

// Every selected position must name a row of the preview and every taken row a prepared
// credential; anything else means the plan was not made from this preview.
[[nodiscard]] std::expected<std::vector<SelectedImportAccount>, ImportApplyError> select_accounts(
    const std::vector<ImportPreviewUser>& users, const ImportPlan& plan,
    const std::map<std::string, ImportCredential>& credentials) {
  std::vector<SelectedImportAccount> selected;
  for (std::size_t position : *plan.selected_users) {
    if (position >= users.size()) return std::unexpected(ImportApplyError::preview_stale());
    const ImportPreviewUser& row = users[position];
    const auto credential = credentials.find(row.row_id);
    if (credential == credentials.end()) return std::unexpected(ImportApplyError::preview_stale());
    if (row.level > kHighestLevel) {
      return std::unexpected(
          ImportApplyError::of_store(db::StoreError(db::StoreErrorKind::InvalidStoredAccount)));
    }
    const bool active = plan.activity.contains(row.row_id);
    selected.push_back(SelectedImportAccount{row.balance, row.level, row.name, &credential->second,
                                             row.downloads, row.uploads,
                                             active ? row.last_seen : 0,
                                             active ? row.last_ipv4 : 0u, row.state_bits});
  }
  return selected;
}

[[nodiscard]] Apply require_one_change(std::expected<std::int64_t, db::SqliteError> changed) {
  if (!changed) return store_failure(db::StoreError(std::move(changed.error())));
  if (*changed != 1) return store_failure(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  return {};
}

[[nodiscard]] Apply run(db::Connection& connection, std::string_view sql,
                        std::initializer_list<db::SqlValue> values) {
  if (auto done = db::execute_statement(connection, sql, values); !done) {
    return store_failure(db::StoreError(std::move(done.error())));
  }
  return {};
}

[[nodiscard]] Apply insert_account(db::Connection& connection, const SelectedImportAccount& account,
                                   std::string_view name_key, const security::SealedValue& sealed) {
  if (auto done = accounts::insert_imported_account(
          connection,
          accounts::NewImportedAccount{account.name, name_key, account.credential->hash,
                                       std::int64_t{account.level}, sealed.view(),
                                       account.downloads, account.uploads, account.last_seen,
                                       account.last_ipv4, account.state_bits, account.balance});
      !done) {
    return store_failure(std::move(done.error()));
  }
  return {};
}

[[nodiscard]] Apply overwrite_account(db::Connection& connection, const SelectedImportAccount& account,
                                      const FoundAccount& found, const security::SealedValue& sealed,
                                      std::map<std::string, std::string>& overwritten, const std::string& key) {
  if (found.id.size() != 16)
    return store_failure(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  const db::BlobView id_blob{std::span<const std::uint8_t>(found.id)};
  if (found.present == 1) {
    overwritten.emplace(key, found.username);
  } else {
    accounts::AccountId id{};
    std::copy(found.id.begin(), found.id.end(), id.begin());
    if (auto reset =
            accounts::reset_account_for_reregistration(connection, id, kFacenapImportActor);
        !reset) {
      return store_failure(std::move(reset.error()));
    }
    if (auto done = run(connection, kRegisterAgain, {id_blob}); !done) return done;
  }
  const db::BlobView sealed_blob{std::span<const std::uint8_t>(sealed.bytes())};
  if (auto done = require_one_change(db::execute_statement(
          connection, kUpdateUser,
          {id_blob, account.name, account.credential->hash, std::int64_t{account.level}}));
      !done) {
    return done;
  }
  if (auto done = require_one_change(
          db::execute_statement(connection, kUpdateLinkSync,
                                {id_blob, sealed_blob, account.downloads, account.uploads,
                                 std::int64_t{account.last_ipv4}, account.last_seen,
                                 std::int64_t{account.state_bits}, kFacenapImportActor}));
      !done) {
    return done;
  }
  if (account.balance) {
    if (auto done = require_one_change(
            db::execute_statement(connection, kUpdatePoints, {id_blob, *account.balance}));
        !done) {
      return done;
    }
  }
  return run(connection, kDeleteReissue, {id_blob});
}

[[nodiscard]] Apply apply_accounts(db::Connection& connection, const security::ApplicationKey& key,
                                   const std::vector<ImportPreviewUser>& users, const ImportPlan& plan,
                                   const std::map<std::string, ImportCredential>& credentials) {
  auto selected = select_accounts(users, plan, credentials);
  if (!selected) return std::unexpected(selected.error());
  std::map<std::string, std::string> overwritten;  // name key -> stored user name
  for (const SelectedImportAccount& account : *selected) {
    if (auto valid = accounts::validate_user_name(account.name, accounts::UserNameMode::Extended);
        !valid) {
      return store_failure(std::move(valid.error()));
    }
    if (!credential_acceptable(account.credential->credential.expose().view())) {
      return store_failure(db::StoreError(db::StoreErrorKind::InvalidPassword));
    }
    const std::string name_key = encoding::lowercase_chars(account.name);
    if (account.downloads < 0 || account.uploads < 0 || account.last_seen < 0) {
      return store_failure(db::StoreError(db::StoreErrorKind::InvalidAccountInput));
    }
    auto sealed = security::seal_with_application_key(key, account.credential->credential);
    if (!sealed) return store_failure(std::move(sealed.error()));
    auto found = db::absent_when_no_row(db::query_single_row(
        connection, kFindByKey, {name_key},
        [](const db::Row& row) -> std::expected<FoundAccount, db::SqliteError> {
          auto id = row.blob(0);
          if (!id) return std::unexpected(id.error());
          auto username = row.text(1);
          if (!username) return std::unexpected(username.error());
          auto present = row.integer(2);
          if (!present) return std::unexpected(present.error());
          return FoundAccount{std::move(*id), std::move(*username), *present};
        }));
    if (!found) return store_failure(std::move(found.error()));
    const Apply written =
        found->has_value()
            ? overwrite_account(connection, account, **found, *sealed, overwritten, name_key)
            : insert_account(connection, account, name_key, *sealed);
    if (!written) return written;
  }
  std::vector<std::string> stored_names;
  for (auto& [name_key, username] : overwritten) stored_names.push_back(username);
  if (stored_names != plan.expected_overwritten_accounts) {
    return std::unexpected(ImportApplyError::preview_stale());
  }
  return {};
}

[[nodiscard]] Apply apply_bans(db::Connection& connection,
                               const std::vector<server_link_persistence::LinkBanRecord>& bans,
                               const ImportPlan& plan) {
  std::set<std::string> replaced;
  for (const server_link_persistence::LinkBanRecord& ban : bans) {
    if (!bans::ban_record_times_valid(ban)) {
      return store_failure(db::StoreError(db::StoreErrorKind::InvalidAccountInput));
    }
    const std::string user = bans::normalize_ban_field(ban.username, false);
    const std::string address = bans::normalize_ban_field(ban.ip_address, true);
    if (user == bans::kAnyPattern && address == bans::kAnyPattern) {
      return store_failure(db::StoreError(db::StoreErrorKind::InvalidAccountInput));
    }
    auto deleted = db::execute_statement(connection, kDeleteBansOfTarget, {user, address});
    if (!deleted) return store_failure(db::StoreError(std::move(deleted.error())));
    if (*deleted > 0) replaced.insert(user + "!" + address);
    if (auto inserted = bans::insert_ban_with_link_state(connection, user, address, ban);
        !inserted) {
      return store_failure(std::move(inserted.error()));
    }
  }
  if (!std::equal(replaced.begin(), replaced.end(), plan.expected_replaced_bans.begin(),
                  plan.expected_replaced_bans.end())) {
    return std::unexpected(ImportApplyError::preview_stale());
  }
  return {};
}

[[nodiscard]] Apply link_failure(LinkedServerError error) {
  return std::unexpected(ImportApplyError::of_linked_server(std::move(error)));
}

[[nodiscard]] Apply link_storage_failure(db::SqliteError error) {
  return link_failure(LinkedServerError(db::StoreError(std::move(error))));
}

std::int64_t flag(bool value) { return value ? 1 : 0; }

[[nodiscard]] Apply apply_link(db::Connection& connection, const security::ApplicationKey& key,
                               const ImportLinkRecord& link, std::set<std::string>& replaced) {
  const auto host = server_link_persistence::normalize_link_host_name(link.host);
  if (!host || link.port == 0 ||
      !server_link_persistence::link_password_length_ok(link.password.expose().view()) ||
      !server_link_persistence::link_password_length_ok(link.remote_password.expose().view())) {
    return link_failure(LinkedServerErrorKind::InvalidInput);
  }
  std::optional<std::string_view> lan_text;
  if (link.lan_override_ip) lan_text = *link.lan_override_ip;
  auto lan = server_link_persistence::normalize_lan_override_ip(lan_text);
  if (!lan) return link_failure(std::move(lan.error()));
  if (link.reconnect_seconds <= 0) return link_failure(LinkedServerErrorKind::InvalidInput);
  if (auto clash = server_link_persistence::ensure_not_guild_peer(connection, *host); !clash) {
    return link_failure(std::move(clash.error()));
  }
  auto password = security::seal_with_application_key(key, link.password);
  if (!password) return link_failure(LinkedServerError(std::move(password.error())));
  auto remote = security::seal_with_application_key(key, link.remote_password);
  if (!remote) return link_failure(LinkedServerError(std::move(remote.error())));

  const std::int64_t port{link.port};
  auto exists =
      db::query_single_row(connection, kLinkExists, {*host, port}, db::read_integer_column);
  if (!exists) return link_storage_failure(std::move(exists.error()));
  if (*exists == 1) replaced.insert(link_endpoint_key(*host, link.port));

  db::OptionalSqlValue lan_value;
  if (*lan) lan_value = db::SqlValue(**lan);
  auto written = db::execute_optional_statement(
      connection, kUpsertLink,
      {*host, port, flag(link.enabled), password->view(), remote->view(),
       server_link_persistence::link_auth_text(link.auth_mode), lan_value,
       server_link_persistence::link_compression_text(link.compression_mode),
       flag(link.auto_reconnect), link.reconnect_seconds, flag(link.redirect_target), link.comment,
       link.build_19 ? std::string_view("19") : std::string_view("18")});
  if (!written) return link_storage_failure(std::move(written.error()));
  return {};
}

[[nodiscard]] Apply apply_links(db::Connection& connection, const security::ApplicationKey& key,
                                const std::vector<ImportLinkRecord>& links, const ImportPlan& plan) {
  std::set<std::string> replaced;
  for (const ImportLinkRecord& link : links) {
    if (auto done = apply_link(connection, key, link, replaced); !done) return done;
  }
  if (!std::equal(replaced.begin(), replaced.end(), plan.expected_replaced_links.begin(),
                  plan.expected_replaced_links.end())) {
    return std::unexpected(ImportApplyError::preview_stale());
  }
  return {};
}

}  // namespace

std::expected<void, ImportApplyError> apply_facenap_selection(
    db::Connection& connection, const security::ApplicationKey& key, const ImportPreview& preview,
    const ImportPlan& plan, const std::map<std::string, ImportCredential>& credentials,
    std::string_view details_json, std::string_view actor) {
  if (preview.users && plan.selected_users) {
    if (auto done = apply_accounts(connection, key, *preview.users, plan, credentials); !done) {
      return done;
    }
  }
  if (preview.bans && plan.apply_bans) {
    if (auto done = apply_bans(connection, *preview.bans, plan); !done) return done;
  }
  if (plan.links) {
    if (auto done = apply_links(connection, key, *plan.links, plan); !done) return done;
  }
  return run(connection, kInsertAudit,
             {actor, kAuditAction, kAuditTarget, kAuditOutcome, details_json});
}

std::string link_endpoint_key(std::string_view host, std::uint16_t port) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!host.empty() && is_space(host.front())) host.remove_prefix(1);
  while (!host.empty() && is_space(host.back())) host.remove_suffix(1);
  std::string key = encoding::ascii_lowercase(host);
  key += ':';
  key += std::to_string(port);
  return key;
}

}  // namespace korvane::facenap_import
