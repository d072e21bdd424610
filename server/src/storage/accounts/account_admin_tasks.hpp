#pragma once
// Two account lookups that the admin console's password recovery and the guild service run as
// single tasks on the blocking pool: starting a recovery for an account id, and telling which
// name keys belong to registered accounts.

#include <cstdint>
#include <expected>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "storage/accounts/account_records.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {

// The password recovery as the recovery handler prepared it (its mail transport, recovery
// settings, the administrator who asked and its flag travel inside). Its outcome byte: 1 when no
// present registered account has the key or the lookup failed, 2 when the account's level is
// above the permitted maximum, 3 when no recovery address is stored or it cannot be read, larger
// values from the mail and storage stages.
class PasswordRecoveryIssue {
 public:
  virtual ~PasswordRecoveryIssue() = default;
  virtual std::uint8_t issue_password_recovery(const db::MainDatabase& database,
                                               std::string_view name_key) = 0;
};

inline constexpr std::uint8_t kRecoveryAccountNotFound = 1;

// The present registered account with this id, its stored name folded to its name key, then the
// recovery for that key; its outcome byte is the result. No such account: 1, without calling
// the recovery. Only the id lookup's failure is an error.
[[nodiscard]] std::expected<std::uint8_t, db::StoreError> start_password_recovery_for_id(
    const db::MainDatabase& database, const AccountId& id,
    std::unique_ptr<PasswordRecoveryIssue> recovery);

// The name keys of the list that belong to registered accounts. A key whose lookup fails counts
// as registered, so a database that cannot be read keeps every key. Never fails.
std::set<std::string> filter_registered_names(const db::MainDatabase& database,
                                              std::vector<std::string> name_keys);

}  // namespace korvane::accounts
