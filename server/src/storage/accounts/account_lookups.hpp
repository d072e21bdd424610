#pragma once
// Read-only lookups and lists over the registered accounts: enabled state, counts, names shaped
// like IPv6 addresses, names with levels, the account summary, the last login address and the
// admin console's user detail. Single statements outside transactions, on the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/accounts/account_records.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {

// True exactly for a present account whose enabled flag is 1.
[[nodiscard]] std::expected<bool, db::StoreError> is_account_enabled(const db::MainDatabase& database,
                                                       const AccountId& id);
[[nodiscard]] std::expected<bool, db::StoreError> is_account_enabled(db::Connection& connection,
                                                       const AccountId& id);

// Every users row, registered or not.
[[nodiscard]] std::expected<std::uint64_t, db::StoreError> count_users(const db::MainDatabase& database);

// The same count on the caller's connection (inside its transaction).
[[nodiscard]] std::expected<std::uint64_t, db::StoreError> count_user_rows(db::Connection& connection);

// Present accounts whose names contain a colon.
[[nodiscard]] std::expected<std::vector<std::string>, db::StoreError> list_ipv6_shaped_usernames(
    const db::MainDatabase& database);

// (user name, level) of every present account in name-key order; a level above 5 fails the
// whole list with InvalidStoredAccount.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::uint8_t>>, db::StoreError>
list_registered_users_with_levels(const db::MainDatabase& database);

struct AccountSummary {
  std::string username;
  std::uint8_t level = 0;
  std::uint64_t last_ipv4 = 0;  // as stored: first octet in the low byte, 0 = none
  std::uint64_t last_seen = 0;

  friend bool operator==(const AccountSummary&, const AccountSummary&) = default;
};

[[nodiscard]] std::expected<std::optional<AccountSummary>, db::StoreError> read_account_summary(
    const db::MainDatabase& database, std::string_view name_key);

// The texts of a stored last IPv4 number and last IPv6 text. A NULL or 0 number gives no IPv4
// text, a negative one is InvalidSchema, one above 32 bits InvalidStoredAccount; a NULL or blank
// IPv6 text gives none.
struct LastAddresses {
  std::optional<std::string> ipv4;
  std::optional<std::string> ipv6;
};
[[nodiscard]] std::expected<LastAddresses, db::StoreError> last_address_texts(
    std::optional<std::int64_t> ipv4, std::optional<std::string_view> ipv6);

// The last IPv4 text of the account with this key, else its IPv6 text, else none (registered
// or not).
[[nodiscard]] std::expected<std::optional<std::string>, db::StoreError> read_last_address(
    const db::MainDatabase& database, std::string_view name_key);

enum class UserDetailStatus : std::uint8_t { Found, NotFound, Failed };
struct RegisteredUserDetail {
  UserDetailStatus status = UserDetailStatus::NotFound;
  std::string username;
  std::optional<std::string> last_address;
};

// The admin console's view of one registered account; every store failure becomes Failed.
RegisteredUserDetail read_registered_user_detail(const db::MainDatabase& database,
                                                 const AccountId& id);

}  // namespace korvane::accounts
