#pragma once
// One account of the admin console's registered-user list as the page reader makes it and the
// management page carries it to the reply, unchanged: one row type from the stored row to the
// written JSON, so a page's rows are moved, never copied field by field. Pure.

#include <cstdint>
#include <optional>
#include <string>

#include "hex_text.hpp"
#include "storage/db/utc_time_text.hpp"

namespace korvane::registered_users {

struct UserListRow {
  // Each member starts as its initializer says, and no more: a value-initialized aggregate
  // would first have its whole 260-odd bytes zeroed, row by row of every page.
  UserListRow() noexcept {}

  encoding::HyphenatedUuidText id;
  std::string username;
  // The display name of `level`: empty as read; the management read model sets it from the
  // live level names.
  std::string level_name;
  std::uint8_t level = 0;
  std::int64_t balance = 0;
  bool friend_account = false;
  std::optional<std::string> last_address;  // "IPv4 / IPv6", either alone, or none
  std::optional<db::UtcSecondsText> last_seen;  // 2024-01-02T03:04:05Z
  std::uint64_t downloads = 0;
  std::uint64_t uploads = 0;
  std::uint64_t state_bits = 0;
  bool muzzled = false;
  std::optional<double> online_rate;
  bool empty_credential = false;  // holds the SlavaNap form of the empty password

  friend bool operator==(const UserListRow&, const UserListRow&) = default;
};

}  // namespace korvane::registered_users
