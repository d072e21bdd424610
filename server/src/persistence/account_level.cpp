#include "persistence/account_level.hpp"

#include "persistence/account_input_rules.hpp"
#include "persistence/account_write.hpp"
#include "persistence/recovery_email.hpp"
#include "persistence/statement.hpp"

namespace korvane::persistence {
namespace {

constexpr std::string_view kCompareAndSetLevel =
    "UPDATE users SET level = ?1, updated_at = unixepoch() WHERE id = ?2 AND level = ?3";
constexpr std::string_view kRecordLevelActor =
    "UPDATE user_link_sync SET last_set_by = ?1 WHERE user_id = ?2";
constexpr std::string_view kUnregister =
    "UPDATE registration_presence SET present = 0 WHERE user_id = ?1 AND present = 1";
constexpr std::string_view kDeleteOnlineRate = "DELETE FROM user_online_rates WHERE user_id = ?1";

}  // namespace

std::expected<void, StoreError> set_account_level(const MainDatabase& database,
                                                  const AccountId& id,
                                                  std::uint8_t expected_level,
                                                  std::uint8_t new_level, std::string_view actor) {
  if (auto checked = check_actor_rule(actor); !checked) return checked;
  return run_account_write(
      database, AuthClock::Taken, [&](Connection& connection) -> std::expected<void, StoreError> {
        if (auto present = require_present_account(connection, id); !present) return present;
        auto changed = execute_statement(
            connection, kCompareAndSetLevel,
            {std::int64_t{new_level}, account_id_blob(id), std::int64_t{expected_level}});
        if (!changed) return std::unexpected(StoreError(std::move(changed.error())));
        if (*changed != 1) return std::unexpected(StoreError(StoreErrorKind::AccountNotFound));
        auto recorded = execute_statement(connection, kRecordLevelActor, {actor, account_id_blob(id)});
        if (!recorded) return std::unexpected(StoreError(std::move(recorded.error())));
        return {};
      });
}

std::expected<void, StoreError> unregister_account(const MainDatabase& database,
                                                   const AccountId& id) {
  return run_account_write(
      database, AuthClock::Taken, [&](Connection& connection) -> std::expected<void, StoreError> {
        auto changed = execute_statement(connection, kUnregister, {account_id_blob(id)});
        if (!changed) return std::unexpected(StoreError(std::move(changed.error())));
        if (*changed != 1) return std::unexpected(StoreError(StoreErrorKind::AccountNotFound));
        if (auto deleted = delete_account_recovery_rows(connection, id); !deleted) return deleted;
        auto rate = execute_statement(connection, kDeleteOnlineRate, {account_id_blob(id)});
        if (!rate) return std::unexpected(StoreError(std::move(rate.error())));
        return {};
      });
}

}  // namespace korvane::persistence
