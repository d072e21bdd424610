#pragma once
// The admin console's registered-user list, one page at a time: filtered by a name pattern,
// sorted by one of a fixed set of columns (the online rate among them) and paged by offset or
// by keyset cursor. The console's read model calls it on the blocking pool.

#include <cstdint>
#include <expected>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"
#include "admin/operations/registered_users/registered_users_list_rows.hpp"

namespace korvane::registered_users {

// A total counted before for the same filter, with the revision token it was counted at: a page
// read at that revision takes it instead of counting the accounts again.
struct KnownUsersTotal {
  std::string revision;  // "users:" + the users read revision
  std::uint64_t total = 0;
};

enum class RegisteredUsersDirection : std::uint8_t { Ascending, Descending, Keyset };

// `key` must be one of "username", "level", "points", "uploads", "downloads", "visit", "rate",
// "ip" (exactly) for ascending and descending pages; keyset pages ignore it.
struct RegisteredUsersSort {
  std::string key;
  RegisteredUsersDirection direction = RegisteredUsersDirection::Keyset;
};

// The ORDER BY text for a sort, built only from the fixed table of keys; none for a key that
// is not in it.
std::optional<std::string> registered_users_order(const RegisteredUsersSort& sort);

// A keyset cursor split at its first NUL into (name key, hex id); no cursor gives two empty
// texts; a cursor without NUL is InvalidSchema.
[[nodiscard]] std::expected<std::pair<std::string, std::string>, db::StoreError> split_keyset_cursor(
    std::optional<std::string_view> cursor);

// An offset cursor: decimal with an optional sign; anything else is InvalidSchema.
[[nodiscard]] std::expected<std::int64_t, db::StoreError> parse_offset_cursor(std::string_view cursor);

// One page as of now: `limit` rows (one more is read to tell whether another page follows and
// mapped as well), the total of matching present accounts, the users revision token and, when
// that one more row was there, the cursor of the page after, all from one read transaction. In
// keyset mode the cursor is a page's next cursor; otherwise it is the number of rows to skip.
[[nodiscard]] std::expected<UserListPage, db::StoreError> read_registered_users_page(
    const db::MainDatabase& database, std::optional<std::string_view> cursor, std::uint16_t limit,
    std::optional<std::string_view> filter, const RegisteredUsersSort& sort,
    std::ostream& diagnostics = std::cerr, const KnownUsersTotal* known_total = nullptr);

// The same with the clock given (Unix seconds), for the online rate.
[[nodiscard]] std::expected<UserListPage, db::StoreError> read_registered_users_page_at(
    const db::MainDatabase& database, std::optional<std::string_view> cursor, std::uint16_t limit,
    std::optional<std::string_view> filter, const RegisteredUsersSort& sort, std::int64_t now,
    std::ostream& diagnostics = std::cerr, const KnownUsersTotal* known_total = nullptr);

}  // namespace korvane::registered_users
