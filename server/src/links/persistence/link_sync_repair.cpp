#include "links/persistence/link_sync_repair.hpp"

#include <string_view>

#include "storage/accounts/account_write.hpp"
#include "storage/db/statement.hpp"

namespace korvane::server_link_persistence {
namespace {

// Absent, yet holding a row that every removal deletes with the registration.
constexpr std::string_view kRestoreCleared =
    "UPDATE registration_presence SET present = 1 WHERE present = 0 AND (EXISTS (SELECT 1 FROM "
    "user_online_rates WHERE user_online_rates.user_id = registration_presence.user_id) OR EXISTS "
    "(SELECT 1 FROM account_recovery_emails WHERE account_recovery_emails.user_id = "
    "registration_presence.user_id))";
constexpr std::string_view kListAbsent =
    "SELECT username FROM users JOIN registration_presence ON user_id = id WHERE present = 0 ORDER BY username_key";

}  // namespace

std::expected<RestoredRegistrations, db::StoreError> restore_link_cleared_registrations(
    const db::MainDatabase& database) {
  return accounts::run_account_write(
      database, accounts::AuthClock::Taken,
      [](db::Connection& connection) -> std::expected<RestoredRegistrations, db::StoreError> {
        auto restored = db::execute_statement(connection, kRestoreCleared, {});
        if (!restored) return std::unexpected(db::StoreError(std::move(restored.error())));
        auto absent = db::query_rows(connection, kListAbsent, {}, db::read_text_column);
        if (!absent) return std::unexpected(db::StoreError(std::move(absent.error())));
        const auto undecided = static_cast<std::uint64_t>(absent->size());
        return RestoredRegistrations{static_cast<std::uint64_t>(*restored), undecided, std::move(*absent)};
      });
}

}  // namespace korvane::server_link_persistence
