#pragma once
// The accounts already present in main.sqlite as the FaceNap import selection reads them:
// name key, name and level of every registered account. Blocking; runs on the caller's
// connection (and inside its transaction) on the blocking pool.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/sqlite_connection.hpp"
#include "persistence/sqlite_error.hpp"
#include "persistence/statement.hpp"

namespace korvane::persistence {

inline constexpr std::string_view kSelectPresentAccounts =
    "SELECT users.username_key, users.username, users.level FROM users JOIN registration_presence "
    "ON registration_presence.user_id = users.id WHERE registration_presence.present = 1";

struct PresentAccountRow {
  std::string name_key;
  std::string name;
  std::int64_t level = 0;

  friend bool operator==(const PresentAccountRow&, const PresentAccountRow&) = default;
};

// Column 0 text, column 1 text, column 2 integer.
std::expected<PresentAccountRow, SqliteError> map_present_account_row(const Row& row);

// Every present account in query order; the first row that does not convert ends the read
// with its error.
std::expected<std::vector<PresentAccountRow>, SqliteError> read_present_accounts(
    Connection& connection);

}  // namespace korvane::persistence
