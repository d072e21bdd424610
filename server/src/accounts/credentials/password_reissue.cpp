#include "accounts/credentials/password_reissue.hpp"

#include "accounts/account_queries.hpp"
#include "accounts/account_write.hpp"
#include "accounts/credentials/account_credential_store.hpp"
#include "db/statement.hpp"
#include "db/store_error.hpp"
#include "security/password_hash.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kUpsertReissue =
    "INSERT INTO password_reissue_pending (user_id, temporary_hash, issued_at, expires_at, "
    "issued_by) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(user_id) DO UPDATE SET temporary_hash = "
    "excluded.temporary_hash, issued_at = excluded.issued_at, expires_at = excluded.expires_at, "
    "issued_by = excluded.issued_by";
constexpr std::string_view kReadPendingReissue =
    "SELECT temporary_hash, expires_at FROM password_reissue_pending WHERE user_id = ?1";
constexpr std::string_view kPurgeExpired =
    "DELETE FROM password_reissue_pending WHERE expires_at <= ?1";
constexpr std::string_view kReissueActor = "password-reissue";

struct PendingReissue {
  std::string temporary_hash;
  std::int64_t expires_at = 0;
};

std::expected<PendingReissue, db::SqliteError> read_pending(const db::Row& row) {
  auto hash = row.text(0);
  if (!hash) return std::unexpected(std::move(hash.error()));
  auto expires = row.integer(1);
  if (!expires) return std::unexpected(std::move(expires.error()));
  return PendingReissue{std::move(*hash), *expires};
}

// The matched temporary password becomes the account's password.
std::expected<void, db::StoreError> adopt_password(db::Connection& connection, const AccountId& id,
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

std::expected<ReissueOutcome, db::StoreError> redeem_password_reissue(
    const db::MainDatabase& database, const AccountId& id, std::string_view password,
    std::int64_t now) {
  // Loaded before the write transaction, so that creating a missing key never waits for the
  // write lock this redemption holds.
  auto key = security::load_or_create_application_secret(database);
  if (!key) return std::unexpected(std::move(key.error()));
  return run_account_write(
      database, AuthClock::Taken,
      [&](db::Connection& connection) -> std::expected<ReissueOutcome, db::StoreError> {
        auto pending = db::absent_when_no_row(db::query_single_row(
            connection, kReadPendingReissue, {account_id_blob(id)}, read_pending));
        if (!pending) return std::unexpected(std::move(pending.error()));
        if (!pending->has_value()) return ReissueOutcome::NoneIssued;
        if ((*pending)->expires_at <= now) {
          auto deleted = drop_pending_reissue(connection, id);
          if (!deleted) return std::unexpected(std::move(deleted.error()));
          return ReissueOutcome::Expired;
        }
        auto matches = security::verify_password_hash((*pending)->temporary_hash, password);
        if (!matches) return std::unexpected(std::move(matches.error()));
        if (!*matches) return ReissueOutcome::Mismatch;
        auto credential = prepare_credential(*key, password);
        if (!credential) return std::unexpected(std::move(credential.error()));
        if (auto adopted = adopt_password(connection, id, *credential); !adopted) {
          return std::unexpected(std::move(adopted.error()));
        }
        return ReissueOutcome::Redeemed;
      });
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

}  // namespace korvane::accounts
