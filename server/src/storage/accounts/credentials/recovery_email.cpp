#include "storage/accounts/credentials/recovery_email.hpp"

#include "storage/accounts/account_queries.hpp"
#include "storage/accounts/account_write.hpp"
#include "storage/accounts/credentials/account_credential_store.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kSaveRecoveryEmail =
    "INSERT INTO account_recovery_emails (user_id, address, updated_at, updated_by) VALUES (?1, "
    "?2, unixepoch(), ?3) ON CONFLICT(user_id) DO UPDATE SET address = excluded.address, "
    "updated_at = excluded.updated_at, updated_by = excluded.updated_by";
constexpr std::string_view kDeleteRecoveryEmail =
    "DELETE FROM account_recovery_emails WHERE user_id = ?1";

}  // namespace

std::expected<std::optional<std::string>, db::StoreError> read_recovery_email(
    const db::MainDatabase& database, const AccountId& id) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return db::absent_when_no_row(read_recovery_email_address(*connection, account_id_blob(id)));
}

std::expected<void, db::StoreError> save_recovery_email(const db::MainDatabase& database,
                                                        const AccountId& id,
                                                        std::string_view address,
                                                        std::string_view actor) {
  return run_account_write(database, AuthClock::NotTaken,
                           [&](db::Connection& connection) -> std::expected<void, db::StoreError> {
                             if (auto present = require_present_account(connection, id); !present)
                               return present;
                             auto saved =
                                 db::execute_statement(connection, kSaveRecoveryEmail,
                                                       {account_id_blob(id), address, actor});
                             if (!saved)
                               return std::unexpected(db::StoreError(std::move(saved.error())));
                             auto dropped = drop_pending_reissue(connection, id);
                             if (!dropped) return std::unexpected(std::move(dropped.error()));
                             return {};
                           });
}

std::expected<void, db::StoreError> delete_recovery_email(const db::MainDatabase& database,
                                                          const AccountId& id) {
  return run_account_write(database, AuthClock::NotTaken, [&](db::Connection& connection) {
    return delete_account_recovery_rows(connection, id);
  });
}

std::expected<bool, db::StoreError> update_recovery_email(const db::MainDatabase& database,
                                                          const AccountId& id,
                                                          const std::optional<std::string>& wanted,
                                                          std::string_view actor) {
  auto stored = read_recovery_email(database, id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored == wanted) return false;
  auto written = wanted ? save_recovery_email(database, id, *wanted, actor)
                        : delete_recovery_email(database, id);
  if (!written) return std::unexpected(std::move(written.error()));
  return true;
}

std::expected<void, db::StoreError> delete_account_recovery_rows(db::Connection& connection,
                                                                 const AccountId& id) {
  if (auto dropped = drop_pending_reissue(connection, id); !dropped) {
    return std::unexpected(std::move(dropped.error()));
  }
  auto deleted = db::execute_statement(connection, kDeleteRecoveryEmail, {account_id_blob(id)});
  if (!deleted) return std::unexpected(db::StoreError(std::move(deleted.error())));
  return {};
}

}  // namespace korvane::accounts
