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

#include "persistence/account_records.hpp"
#include "persistence/main_database.hpp"
#include "persistence/store_error.hpp"

namespace korvane::persistence {

// True exactly for a present account whose enabled flag is 1.
std::expected<bool, StoreError> is_account_enabled(const MainDatabase& database,
                                                   const AccountId& id);

// Every users row, registered or not.
std::expected<std::uint64_t, StoreError> count_users(const MainDatabase& database);

// The same count on the caller's connection (inside its transaction).
std::expected<std::uint64_t, StoreError> count_user_rows(Connection& connection);

// Present accounts whose names contain a colon.
std::expected<std::vector<std::string>, StoreError> list_ipv6_shaped_usernames(
    const MainDatabase& database);

// (user name, level) of every present account in name-key order; a level above 5 fails the
// whole list with InvalidStoredAccount.
std::expected<std::vector<std::pair<std::string, std::uint8_t>>, StoreError>
list_registered_users_with_levels(const MainDatabase& database);

struct AccountSummary {
  std::string username;
  std::uint8_t level = 0;
  std::uint64_t last_ipv4 = 0;  // as stored: first octet in the low byte, 0 = none
  std::uint64_t last_seen = 0;

  friend bool operator==(const AccountSummary&, const AccountSummary&) = default;
};

std::expected<std::optional<AccountSummary>, StoreError> read_account_summary(
    const MainDatabase& database, std::string_view name_key);

// The texts of a stored last IPv4 number and last IPv6 text. A NULL or 0 number gives no IPv4
// text, a negative one is InvalidSchema, one above 32 bits InvalidStoredAccount; a NULL or blank
// IPv6 text gives none.
struct LastAddresses {
  std::optional<std::string> ipv4;
  std::optional<std::string> ipv6;
};
std::expected<LastAddresses, StoreError> last_address_texts(std::optional<std::int64_t> ipv4,
                                                            const std::optional<std::string>& ipv6);

// The last IPv4 text of the account with this key, else its IPv6 text, else none (registered
// or not).
std::expected<std::optional<std::string>, StoreError> read_last_address(
    const MainDatabase& database, std::string_view name_key);

enum class UserDetailStatus : std::uint8_t { Found, NotFound, Failed };
struct RegisteredUserDetail {
  UserDetailStatus status = UserDetailStatus::NotFound;
  std::string username;
  std::optional<std::string> last_address;
};

// The admin console's view of one registered account; every store failure becomes Failed.
RegisteredUserDetail read_registered_user_detail(const MainDatabase& database,
                                                 const AccountId& id);

}  // namespace korvane::persistence
