#pragma once
// One row of registered_user_packed as the page reads it: the name key and the packed value that
// the storage triggers write (a balance slot, the friend flag, the link segment's offset, then 14
// values, each tagged with its storage class). Read in one forward pass into the joined page
// query's row, with views into the statement's row and no allocation. A row not of the plain form
// (a value of another class than its column wants, a real that is not finite, a text that is not
// UTF-8, a length or offset out of bounds) is not read here: the page reads that row again through
// its join, which gives the exact value or error. Used by the registered-users page reader only.

#include <sqlite3.h>

#include <cstdint>
#include <optional>

#include "admin/operations/registered_users/registered_users_list_rows.hpp"

namespace korvane::registered_users {

// The three stored columns of the online rate, when none of them is NULL.
struct StoredRate {
  double online_rate = 0;
  std::int64_t rate_online = 0;
  std::int64_t rate_updated_at = 0;
};

// Reads the statement's current row (column 0 the name key, column 1 the packed value) into `out`
// (all but the online rate) and `rate`. False when the row is not of the plain form; `out` and
// `rate` are then left in an unspecified state.
[[nodiscard]] bool read_packed(sqlite3_stmt* stmt, UserListQueryRow& out, std::optional<StoredRate>& rate);

}  // namespace korvane::registered_users
