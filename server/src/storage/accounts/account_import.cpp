#include "storage/accounts/account_import.hpp"

#include <vector>

#include "storage/accounts/account_input_rules.hpp"
#include "storage/accounts/account_lookups.hpp"
#include "storage/accounts/account_records.hpp"
#include "storage/accounts/account_write.hpp"
#include "storage/accounts/credentials/account_credential_store.hpp"
#include "storage/accounts/point_row.hpp"
#include "storage/accounts/user_name_rules.hpp"
#include "storage/db/grown_page_cache.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"
#include "name_key.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kImportActor = "facenap-import";
constexpr std::string_view kImportAction = "admin.import.facenap";
constexpr std::string_view kImportOutcome = "applied";
constexpr std::string_view kImportInsertUser =
    "INSERT INTO users (id, username, username_key, username_key_version, password_hash, "
    "password_kind, level, enabled, created_at, updated_at, created_by) VALUES (?1, ?2, ?3, ?4, "
    "?5, 'normal', ?6, 1, unixepoch(), unixepoch(), ?7)";
constexpr std::string_view kImportInsertUserState =
    "INSERT INTO user_state (user_id, generic_wallop_preference) VALUES (?1, 'visible')";
constexpr std::string_view kImportInsertLinkSync =
    "INSERT INTO user_link_sync (user_id, password_ciphertext, credential_encoding, downloads, "
    "uploads, last_ipv4, last_seen, state_bits, created, created_by, last_set_by) VALUES (?1, ?2, "
    "'slavanap_encoded', ?3, ?4, ?5, ?6, ?7, unixepoch(), ?8, ?8)";
constexpr std::string_view kImportInsertPresence =
    "INSERT INTO registration_presence (user_id, present) VALUES (?1, 1)";
constexpr std::string_view kInsertBalance =
    "INSERT INTO point_accounts (user_id, balance, updated_at) VALUES (?1, ?2, "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";
constexpr std::string_view kInsertAudit =
    "INSERT INTO audit_events (occurred_at, actor, action, target, outcome, details_json) VALUES "
    "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?1, ?2, 'users', ?3, ?4)";

struct PreparedAccount {
  const FacenapAccount* source = nullptr;
  std::string key;
  PreparedCredential credential;
};

[[nodiscard]] std::expected<void, db::StoreError> insert_account(db::Connection& connection,
                                                   const PreparedAccount& prepared) {
  const FacenapAccount& a = *prepared.source;
  return insert_imported_account(
      connection, NewImportedAccount{a.name, prepared.key, prepared.credential.password_hash,
                                     a.level, prepared.credential.sealed.view(), a.downloads,
                                     a.uploads, a.last_seen, a.last_ipv4, a.state_bits, a.balance});
}

}  // namespace

std::expected<std::uint64_t, db::StoreError> import_facenap_accounts(
    const db::MainDatabase& database, std::span<const FacenapAccount> accounts,
    std::string_view details_json) {
  auto key = security::load_or_create_application_secret(database);
  if (!key) return std::unexpected(std::move(key.error()));
  std::vector<PreparedAccount> prepared;
  prepared.reserve(accounts.size());
  for (const FacenapAccount& account : accounts) {
    if (auto name = validate_user_name(account.name, UserNameMode::Extended); !name) {
      return std::unexpected(std::move(name.error()));
    }
    std::string placeholder;
    if (!account.password) {
      auto made = placeholder_credential();
      if (!made) return std::unexpected(std::move(made.error()));
      placeholder = std::move(*made);
    }
    const std::string_view credential =
        account.password ? account.password->expose().view() : std::string_view(placeholder);
    if (auto checked = check_password_rule(credential); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    // An installation brings all its users at once, and at the full cost each hash takes tens of
    // milliseconds of a core: about an hour for 100,000 users. The quick first hash gives up nothing the
    // sealed credential beside it does not already give whoever holds the database, and the
    // running server's hardening task rehashes these accounts at the full cost.
    auto sealed = prepare_credential(*key, credential, CredentialHashCost::Quick);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    if (auto checked = check_counters({account.downloads, account.uploads, account.last_seen});
        !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    prepared.push_back(
        PreparedAccount{&account, encoding::lowercase_chars(account.name), std::move(*sealed)});
  }

  // Held from before the transaction until after it ends, so no other account write of this
  // process overlaps the import.
  auto clock = db::begin_auth_revision(database);
  if (!clock) return std::unexpected(std::move(clock.error()));
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  // Room for the whole installation, set back only after the transaction ended.
  const db::GrownPageCache cache(connection->connection());
  auto transaction = db::StoreTransaction::begin(connection->connection(), db::kBeginImmediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto users = count_user_rows(connection->connection());
  if (!users) return std::unexpected(std::move(users.error()));
  if (*users != 0) return std::unexpected(db::StoreError::import_target_not_empty(*users));
  for (const PreparedAccount& account : prepared) {
    if (auto inserted = insert_account(connection->connection(), account); !inserted) {
      return std::unexpected(std::move(inserted.error()));
    }
  }
  auto audited = db::execute_statement(connection->connection(), kInsertAudit,
                                       {kImportActor, kImportAction, kImportOutcome, details_json});
  if (!audited) return std::unexpected(db::StoreError(std::move(audited.error())));
  if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
  return static_cast<std::uint64_t>(prepared.size());
}

std::expected<void, db::StoreError> insert_imported_account(db::Connection& connection,
                                                            const NewImportedAccount& account) {
  auto id = db::random_uuid_v4();
  if (!id) return std::unexpected(std::move(id.error()));
  const db::BlobView blob = account_id_blob(*id);
  auto step =
      [&](std::string_view sql,
          std::initializer_list<db::SqlValue> values) -> std::expected<void, db::StoreError> {
    auto done = db::execute_statement(connection, sql, values);
    if (!done) return std::unexpected(db::StoreError(std::move(done.error())));
    return {};
  };
  if (auto done = step(kImportInsertUser, {blob, account.name, account.name_key, 1,
                                     account.password_hash, account.level, kImportActor});
      !done) {
    return done;
  }
  if (auto done = step(kImportInsertUserState, {blob}); !done) return done;
  if (auto done = step(kImportInsertLinkSync,
                       {blob, account.sealed_credential, account.downloads, account.uploads,
                        std::int64_t{account.last_ipv4}, account.last_seen,
                        std::int64_t{account.state_bits}, kImportActor});
      !done) {
    return done;
  }
  if (auto done = step(kImportInsertPresence, {blob}); !done) return done;
  if (account.balance) return step(kInsertBalance, {blob, *account.balance});
  return create_point_account(connection, blob);
}

}  // namespace korvane::accounts
