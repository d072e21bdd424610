#include "storage/accounts/credentials/account_credential_store.hpp"

#include "storage/accounts/account_input_rules.hpp"
#include "storage/accounts/account_write.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/db/statement.hpp"
#include "base/security/credential_form.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kUpdatePasswordHash =
    "UPDATE users SET password_hash = ?1, password_kind = 'normal', updated_at = unixepoch() "
    "WHERE id = ?2";
constexpr std::string_view kStoreLinkCredential =
    "UPDATE user_link_sync SET password_ciphertext = ?1, credential_encoding = ?2, last_set_by = "
    "?3, last_seen = MAX(unixepoch(), last_seen + 1) WHERE user_id = ?4";
constexpr std::string_view kDropPendingReissue =
    "DELETE FROM password_reissue_pending WHERE user_id = ?1";
constexpr std::string_view kClaimActor = "password-reset";

[[nodiscard]] std::expected<void, db::StoreError> write_credential(db::Connection& connection,
                                                     const AccountId& id,
                                                     const PreparedCredential& credential,
                                                     CredentialEncoding encoding,
                                                     std::string_view actor) {
  if (auto updated = update_account_password_hash(connection, id, credential.password_hash);
      !updated) {
    return updated;
  }
  return store_link_credential(connection, id, credential.sealed, encoding, actor);
}

}  // namespace

std::expected<PreparedCredential, db::StoreError> prepare_credential(
    const security::ApplicationKey& key, std::string_view credential, CredentialHashCost cost) {
  auto sealed = security::seal_with_application_key(key, credential);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  auto hash = cost == CredentialHashCost::Quick ? security::quick_hash_password(credential)
                                                : security::hash_password(credential);
  if (!hash) return std::unexpected(std::move(hash.error()));
  return PreparedCredential{std::move(*hash), std::move(*sealed)};
}

std::expected<PreparedCredential, db::StoreError> prepare_credential(
    const db::MainDatabase& database, std::string_view credential) {
  auto key = security::load_or_create_application_secret(database);
  if (!key) return std::unexpected(std::move(key.error()));
  return prepare_credential(*key, credential);
}

std::expected<void, db::StoreError> store_link_credential(db::Connection& connection,
                                                          const AccountId& id,
                                                          const security::SealedValue& sealed,
                                                          CredentialEncoding encoding,
                                                          std::string_view actor) {
  auto updated = db::execute_statement(
      connection, kStoreLinkCredential,
      {sealed.view(), security::credential_encoding_text(is_slavanap(encoding)), actor,
       account_id_blob(id)});
  if (!updated) return std::unexpected(db::StoreError(std::move(updated.error())));
  if (*updated != 1) return std::unexpected(db::invalid_schema());
  return {};
}

std::expected<void, db::StoreError> update_account_password_hash(db::Connection& connection,
                                                                 const AccountId& id,
                                                                 std::string_view password_hash) {
  auto updated =
      db::execute_statement(connection, kUpdatePasswordHash, {password_hash, account_id_blob(id)});
  if (!updated) return std::unexpected(db::StoreError(std::move(updated.error())));
  if (*updated != 1) return std::unexpected(db::StoreError(db::StoreErrorKind::AccountNotFound));
  return {};
}

std::expected<std::int64_t, db::StoreError> drop_pending_reissue(db::Connection& connection,
                                                                 const AccountId& id) {
  return db::as_store_result(
      db::execute_statement(connection, kDropPendingReissue, {account_id_blob(id)}));
}

std::expected<void, db::StoreError> set_account_password(const db::MainDatabase& database,
                                                         const AccountId& id,
                                                         std::string_view password,
                                                         std::string_view actor) {
  if (auto checked = check_password_rule(password); !checked) return checked;
  auto credential = prepare_credential(database, password);
  if (!credential) return std::unexpected(std::move(credential.error()));
  return store_account_credential(database, id, *credential, CredentialEncoding::Raw, actor);
}

std::expected<void, db::StoreError> clear_account_password(const db::MainDatabase& database,
                                                           const AccountId& id,
                                                           std::string_view actor) {
  const protocol::SecretBytes empty_form = security::slavanap_encode_password(std::string_view());
  auto credential = prepare_credential(database, empty_form.expose().view());
  if (!credential) return std::unexpected(std::move(credential.error()));
  return store_account_credential(database, id, *credential, CredentialEncoding::SlavanapEncoded,
                                  actor);
}

std::expected<void, db::StoreError> store_account_credential(const db::MainDatabase& database,
                                                             const AccountId& id,
                                                             const PreparedCredential& credential,
                                                             CredentialEncoding encoding,
                                                             std::string_view actor) {
  if (auto checked = check_actor_rule(actor); !checked) return checked;
  return run_account_write(
      database, AuthClock::Taken,
      [&](db::Connection& connection) -> std::expected<void, db::StoreError> {
        if (auto present = require_present_account(connection, id); !present) return present;
        if (auto written = write_credential(connection, id, credential, encoding, actor); !written) {
          return written;
        }
        auto dropped = drop_pending_reissue(connection, id);
        if (!dropped) return std::unexpected(std::move(dropped.error()));
        return {};
      });
}

std::expected<bool, db::StoreError> claim_account_password(const db::MainDatabase& database,
                                                           const AccountId& id,
                                                           std::string_view password,
                                                           ClaimMode mode) {
  if (auto checked = check_short_password_rule(password); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto credential = prepare_credential(database, password);
  if (!credential) return std::unexpected(std::move(credential.error()));

  auto read = db::with_reader(
      database, [&](db::Connection& connection) { return read_stored_credential(connection, id); });
  if (!read) return std::unexpected(std::move(read.error()));
  // Whether to keep the stored credential is decided with no connection held (it verifies a
  // hash); the write then checks, under the clock and the write lock, that the credential is
  // still the one decided on, and a changed one is decided on anew.
  for (std::optional<StoredCredential> decided = std::move(*read);;) {
    if (!decided) return std::unexpected(db::StoreError(db::StoreErrorKind::AccountNotFound));
    std::expected<bool, db::StoreError> keep = false;
    if (mode == ClaimMode::UnlessCurrent) {
      keep = credential_matches(*decided, password);
    } else {
      auto empty = security::is_slavanap_empty_password_hash(decided->password_hash,
                                                             is_slavanap(decided->encoding));
      if (empty)
        keep = !*empty;
      else
        keep = std::unexpected(std::move(empty.error()));
    }
    if (!keep || *keep) return keep;

    std::optional<StoredCredential> current;
    auto written = run_account_write(
        database, AuthClock::Taken,
        [&](db::Connection& connection) -> std::expected<bool, db::StoreError> {
          auto stored = read_stored_credential(connection, id);
          if (!stored) return std::unexpected(std::move(stored.error()));
          if (*stored != decided) {
            current = std::move(*stored);
            return false;
          }
          if (auto done =
                  write_credential(connection, id, *credential, CredentialEncoding::Raw, kClaimActor);
              !done) {
            return std::unexpected(std::move(done.error()));
          }
          return true;
        });
    if (!written) return std::unexpected(std::move(written.error()));
    if (*written) return false;
    decided = std::move(current);
  }
}

std::expected<ClaimResult, db::StoreError> claim_seen_credential(
    const db::MainDatabase& database, const AccountId& id, std::string_view password,
    const StoredCredential& seen) {
  if (auto checked = check_short_password_rule(password); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto credential = prepare_credential(database, password);
  if (!credential) return std::unexpected(std::move(credential.error()));
  return run_account_write(
      database, AuthClock::Taken,
      [&](db::Connection& connection) -> std::expected<ClaimResult, db::StoreError> {
        auto stored = read_stored_credential(connection, id);
        if (!stored) return std::unexpected(std::move(stored.error()));
        if (!stored->has_value()) {
          return std::unexpected(db::StoreError(db::StoreErrorKind::AccountNotFound));
        }
        if (**stored != seen) return ClaimResult::Unchanged;
        if (auto done =
                write_credential(connection, id, *credential, CredentialEncoding::Raw, kClaimActor);
            !done) {
          return std::unexpected(std::move(done.error()));
        }
        return ClaimResult::Changed;
      });
}

}  // namespace korvane::accounts
