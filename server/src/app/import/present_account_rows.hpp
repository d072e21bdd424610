#pragma once
// The accounts already present in main.sqlite as the FaceNap import selection reads them:
// name key, name and level of every registered account. Blocking; runs on the caller's
// connection (and inside its transaction) on the blocking pool.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/sqlite_connection.hpp"
#include "storage/db/sqlite_error.hpp"
#include "storage/db/statement.hpp"

namespace korvane::facenap_import {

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
[[nodiscard]] std::expected<PresentAccountRow, db::SqliteError> map_present_account_row(const db::Row& row);

// Every present account in query order; the first row that does not convert ends the read
// with its error.
[[nodiscard]] std::expected<std::vector<PresentAccountRow>, db::SqliteError> read_present_accounts(
    db::Connection& connection);

}  // namespace korvane::facenap_import
