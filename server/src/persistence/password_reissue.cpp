#include "persistence/password_reissue.hpp"

#include "persistence/account_credential_store.hpp"
#include "persistence/account_write.hpp"
#include "persistence/password_hash.hpp"
#include "persistence/account_queries.hpp"
#include "persistence/statement.hpp"
#include "persistence/store_error.hpp"

namespace korvane::persistence {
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

std::expected<PendingReissue, SqliteError> read_pending(const Row& row) {
  auto hash = row.text(0);
  if (!hash) return std::unexpected(std::move(hash.error()));
  auto expires = row.integer(1);
  if (!expires) return std::unexpected(std::move(expires.error()));
  return PendingReissue{std::move(*hash), *expires};
}

// The matched temporary password becomes the account's password.
std::expected<void, StoreError> adopt_password(Connection& connection, const AccountId& id,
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
  if (*deleted != 1) return std::unexpected(invalid_schema());
  return {};
}

}  // namespace

std::expected<bool, StoreError> issue_password_reissue(const MainDatabase& database,
                                                       const AccountId& id,
                                                       std::string_view address,
                                                       std::string_view temporary_hash,
                                                       std::int64_t issued_at,
                                                       std::int64_t expires_at,
                                                       std::string_view issuer) {
  return run_account_write(
      database, AuthClock::NotTaken, [&](Connection& connection) -> std::expected<bool, StoreError> {
        auto stored =
            absent_when_no_row(read_recovery_email_address(connection, account_id_blob(id)));
        if (!stored) return std::unexpected(std::move(stored.error()));
        if (!stored->has_value() || **stored != address) return false;
        auto upserted = execute_statement(
            connection, kUpsertReissue,
            {account_id_blob(id), temporary_hash, issued_at, expires_at, issuer});
        if (!upserted) return std::unexpected(StoreError(std::move(upserted.error())));
        return true;
      });
}

std::expected<ReissueOutcome, StoreError> redeem_password_reissue(const MainDatabase& database,
                                                                  const AccountId& id,
                                                                  std::string_view password,
                                                                  std::int64_t now) {
  // Loaded before the write transaction, so that creating a missing key never waits for the
  // write lock this redemption holds.
  auto key = load_or_create_application_secret(database);
  if (!key) return std::unexpected(std::move(key.error()));
  return run_account_write(
      database, AuthClock::Taken,
      [&](Connection& connection) -> std::expected<ReissueOutcome, StoreError> {
        auto pending = absent_when_no_row(
            query_single_row(connection, kReadPendingReissue, {account_id_blob(id)}, read_pending));
        if (!pending) return std::unexpected(std::move(pending.error()));
        if (!pending->has_value()) return ReissueOutcome::NoneIssued;
        if ((*pending)->expires_at <= now) {
          auto deleted = drop_pending_reissue(connection, id);
          if (!deleted) return std::unexpected(std::move(deleted.error()));
          return ReissueOutcome::Expired;
        }
        auto matches = verify_password_hash((*pending)->temporary_hash, password);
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

std::expected<std::uint64_t, StoreError> purge_expired_reissues(const MainDatabase& database,
                                                                std::int64_t now) {
  return run_account_write(
      database, AuthClock::NotTaken,
      [&](Connection& connection) -> std::expected<std::uint64_t, StoreError> {
        auto deleted = execute_statement(connection, kPurgeExpired, {now});
        if (!deleted) return std::unexpected(StoreError(std::move(deleted.error())));
        return static_cast<std::uint64_t>(*deleted);
      });
}

}  // namespace korvane::persistence
