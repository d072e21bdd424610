#include "storage/accounts/credentials/password_reissue.hpp"

#include "storage/accounts/account_queries.hpp"
#include "storage/accounts/account_write.hpp"
#include "storage/accounts/credentials/account_credential_store.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kUpsertReissue =
    "INSERT INTO password_reissue_pending (user_id, temporary_hash, issued_at, expires_at, "
    "issued_by) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(user_id) DO UPDATE SET temporary_hash = "
    "excluded.temporary_hash, issued_at = excluded.issued_at, expires_at = excluded.expires_at, "
    "issued_by = excluded.issued_by";
constexpr std::string_view kReadPendingReissue =
    "SELECT temporary_hash, expires_at FROM password_reissue_pending WHERE user_id = ?1";
constexpr std::string_view kWithdrawReissue =
    "DELETE FROM password_reissue_pending WHERE user_id = ?1 AND temporary_hash = ?2";
constexpr std::string_view kPurgeExpired =
    "DELETE FROM password_reissue_pending WHERE expires_at <= ?1";
constexpr std::string_view kReissueActor = "password-reissue";

[[nodiscard]] std::expected<PendingReissue, db::SqliteError> read_pending(const db::Row& row) {
  auto hash = row.text(0);
  if (!hash) return std::unexpected(std::move(hash.error()));
  auto expires = row.integer(1);
  if (!expires) return std::unexpected(std::move(expires.error()));
  return PendingReissue{std::move(*hash), *expires};
}

// The matched temporary password becomes the account's password.
[[nodiscard]] std::expected<void, db::StoreError> adopt_password(db::Connection& connection, const AccountId& id,
                                                   const PreparedCredential& credential) {
  if (auto updated = update_account_password_hash(connection, id, credential.password_hash);
      !updated) {
    return updated;
  }
  if (auto stored = store_link_credential(connection, id, credential.sealed,
                                          CredentialEncoding::Raw, kReissueActor);
      !stored) {
    return stored;
  }
  auto deleted = drop_pending_reissue(connection, id);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  if (*deleted != 1) return std::unexpected(db::invalid_schema());
  return {};
}

}  // namespace

std::expected<bool, db::StoreError> issue_password_reissue(
    const db::MainDatabase& database, const AccountId& id, std::string_view address,
    std::string_view temporary_hash, std::int64_t issued_at, std::int64_t expires_at,
    std::string_view issuer) {
  return run_account_write(
      database, AuthClock::NotTaken,
      [&](db::Connection& connection) -> std::expected<bool, db::StoreError> {
        auto stored =
            db::absent_when_no_row(read_recovery_email_address(connection, account_id_blob(id)));
        if (!stored) return std::unexpected(std::move(stored.error()));
        if (!stored->has_value() || **stored != address) return false;
        auto upserted = db::execute_statement(
            connection, kUpsertReissue,
            {account_id_blob(id), temporary_hash, issued_at, expires_at, issuer});
        if (!upserted) return std::unexpected(db::StoreError(std::move(upserted.error())));
        return true;
      });
}

std::expected<std::optional<PendingReissue>, db::StoreError> read_pending_reissue(
    db::Connection& connection, const AccountId& id) {
  return db::absent_when_no_row(
      db::query_single_row(connection, kReadPendingReissue, {account_id_blob(id)}, read_pending));
}

std::expected<ReissueOutcome, db::StoreError> redeem_password_reissue(
    const db::MainDatabase& database, const AccountId& id, std::string_view password,
    std::int64_t now) {
  auto read = db::with_reader(
      database, [&](db::Connection& connection) { return read_pending_reissue(connection, id); });
  if (!read) return std::unexpected(std::move(read.error()));
  return redeem_password_reissue(database, id, password, now, std::move(*read));
}

std::expected<ReissueOutcome, db::StoreError> redeem_password_reissue(
    const db::MainDatabase& database, const AccountId& id, std::string_view password,
    std::int64_t now, std::optional<PendingReissue> read) {
  // The decision is made on the row as read; the write then checks, under the clock and the
  // write lock, that the row is still that one. A row changed in between (issued again,
  // redeemed or dropped by another writer) is decided on anew.
  std::optional<security::ApplicationKey> key;
  for (std::optional<PendingReissue> decided = std::move(read);;) {
    if (!decided) return ReissueOutcome::NoneIssued;
    const bool expired = decided->expires_at <= now;
    std::optional<PreparedCredential> credential;
    if (!expired) {
      auto matches = security::verify_password_hash(decided->temporary_hash, password);
      if (!matches) return std::unexpected(std::move(matches.error()));
      if (!*matches) return ReissueOutcome::Mismatch;
      if (!key) {
        auto loaded = security::load_or_create_application_secret(database);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        key.emplace(std::move(*loaded));
      }
      auto prepared = prepare_credential(*key, password);
      if (!prepared) return std::unexpected(std::move(prepared.error()));
      credential.emplace(std::move(*prepared));
    }
    std::optional<PendingReissue> current;
    auto written = run_account_write(
        database, AuthClock::Taken,
        [&](db::Connection& connection) -> std::expected<std::optional<ReissueOutcome>, db::StoreError> {
          auto pending = read_pending_reissue(connection, id);
          if (!pending) return std::unexpected(std::move(pending.error()));
          if (*pending != decided) {
            current = std::move(*pending);
            return std::optional<ReissueOutcome>();
          }
          if (expired) {
            auto deleted = drop_pending_reissue(connection, id);
            if (!deleted) return std::unexpected(std::move(deleted.error()));
            return ReissueOutcome::Expired;
          }
          if (auto adopted = adopt_password(connection, id, *credential); !adopted) {
            return std::unexpected(std::move(adopted.error()));
          }
          return ReissueOutcome::Redeemed;
        });
    if (!written) return std::unexpected(std::move(written.error()));
    if (written->has_value()) return **written;
    decided = std::move(current);
  }
}

std::expected<std::uint64_t, db::StoreError> purge_expired_reissues(
    const db::MainDatabase& database, std::int64_t now) {
  return run_account_write(
      database, AuthClock::NotTaken,
      [&](db::Connection& connection) -> std::expected<std::uint64_t, db::StoreError> {
        auto deleted = db::execute_statement(connection, kPurgeExpired, {now});
        if (!deleted) return std::unexpected(db::StoreError(std::move(deleted.error())));
        return static_cast<std::uint64_t>(*deleted);
      });
}

std::expected<bool, db::StoreError> withdraw_password_reissue(const db::MainDatabase& database,
                                                            const AccountId& id, std::string_view temporary_hash) {
  return run_account_write(database, AuthClock::NotTaken,
                           [&](db::Connection& connection) -> std::expected<bool, db::StoreError> {
                             auto deleted = db::execute_statement(connection, kWithdrawReissue,
                                                                  {account_id_blob(id), temporary_hash});
                             if (!deleted) return std::unexpected(db::StoreError(std::move(deleted.error())));
                             return *deleted > 0;
                           });
}

}  // namespace korvane::accounts
