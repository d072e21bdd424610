#include "storage/accounts/account_level.hpp"

#include "storage/accounts/account_input_rules.hpp"
#include "storage/accounts/account_write.hpp"
#include "storage/accounts/credentials/recovery_email.hpp"
#include "storage/db/statement.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kCompareAndSetLevel =
    "UPDATE users SET level = ?1, updated_at = unixepoch() WHERE id = ?2 AND level = ?3";
constexpr std::string_view kRecordLevelActor =
    "UPDATE user_link_sync SET last_set_by = ?1 WHERE user_id = ?2";
constexpr std::string_view kUnregister =
    "UPDATE registration_presence SET present = 0 WHERE user_id = ?1 AND present = 1";
constexpr std::string_view kLevelDeleteOnlineRate = "DELETE FROM user_online_rates WHERE user_id = ?1";

}  // namespace

std::expected<void, db::StoreError> set_account_level(const db::MainDatabase& database,
                                                      const AccountId& id,
                                                      std::uint8_t expected_level,
                                                      std::uint8_t new_level,
                                                      std::string_view actor) {
  if (auto checked = check_actor_rule(actor); !checked) return checked;
  return run_account_write(
      database, AuthClock::Taken,
      [&](db::Connection& connection) -> std::expected<void, db::StoreError> {
        if (auto present = require_present_account(connection, id); !present) return present;
        auto changed = db::execute_statement(
            connection, kCompareAndSetLevel,
            {std::int64_t{new_level}, account_id_blob(id), std::int64_t{expected_level}});
        if (!changed) return std::unexpected(db::StoreError(std::move(changed.error())));
        if (*changed != 1)
          return std::unexpected(db::StoreError(db::StoreErrorKind::AccountNotFound));
        auto recorded =
            db::execute_statement(connection, kRecordLevelActor, {actor, account_id_blob(id)});
        if (!recorded) return std::unexpected(db::StoreError(std::move(recorded.error())));
        return {};
      });
}

std::expected<void, db::StoreError> unregister_account(const db::MainDatabase& database,
                                                       const AccountId& id) {
  return run_account_write(
      database, AuthClock::Taken,
      [&](db::Connection& connection) -> std::expected<void, db::StoreError> {
        auto changed = db::execute_statement(connection, kUnregister, {account_id_blob(id)});
        if (!changed) return std::unexpected(db::StoreError(std::move(changed.error())));
        if (*changed != 1)
          return std::unexpected(db::StoreError(db::StoreErrorKind::AccountNotFound));
        if (auto deleted = delete_account_recovery_rows(connection, id); !deleted) return deleted;
        auto rate = db::execute_statement(connection, kLevelDeleteOnlineRate, {account_id_blob(id)});
        if (!rate) return std::unexpected(db::StoreError(std::move(rate.error())));
        return {};
      });
}

}  // namespace korvane::accounts
