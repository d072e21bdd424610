#pragma once
// The rows of the admin console's registered-user list: the page query's raw columns, their
// mapping into list rows (id text, addresses, times, the empty-credential flag), the keyset cursor
// and the page assembly with its revision token. Used by the registered-users page reader only.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/main_database.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "base/security/application_secret.hpp"
#include "admin/operations/registered_users/user_list_row.hpp"

namespace korvane::registered_users {

// The columns of one row of the page query, as read: the texts and blobs are views into the
// statement's row, valid until it steps again, so a row is mapped before the next is read.
struct UserListQueryRow {
  std::string_view name_key;
  std::span<const std::uint8_t> id;
  std::string_view username;
  std::int64_t level = 0;
  std::optional<std::int64_t> balance;
  bool friend_account = false;
  std::optional<std::string_view> last_ipv6;
  std::optional<std::int64_t> last_seen;
  std::optional<std::int64_t> last_ipv4;
  std::optional<std::int64_t> state_bits;
  std::optional<std::int64_t> downloads;
  std::optional<std::int64_t> uploads;
  std::optional<std::string_view> credential_encoding;
  std::optional<std::span<const std::uint8_t>> password_ciphertext;
  std::optional<double> online_rate;
};

struct UserListPage {
  std::vector<UserListRow> rows;
  std::uint64_t total = 0;
  std::string revision;  // "users:" + the users read revision
  // Where the page after this one starts: the cursor of the row that ends this page (the
  // `limit`-th), present when a row follows it.
  std::optional<std::string> next_cursor;
};

// The sealed credential of a row that holds one in the SlavaNap encoding (then the application
// key is needed to tell whether it is the empty password), else none.
std::optional<std::span<const std::uint8_t>> sealed_slavanap_credential(const UserListQueryRow& row);

// The application key for the list (a new load; nothing is cached).
[[nodiscard]] std::expected<security::ApplicationKey, db::StoreError> load_list_application_key(
    const db::MainDatabase& database);

// Whether a sealed SlavaNap credential holds the empty password; a damaged one is
// InvalidCiphertext.
[[nodiscard]] std::expected<bool, db::StoreError> holds_empty_credential(std::span<const std::uint8_t> sealed,
                                                                         const security::ApplicationKey& key);

// Maps one row into `out`, all but the empty-credential flag (left as it is; the caller sets it
// from holds_empty_credential for the rows with a sealed SlavaNap credential); damaged rows fail
// with InvalidStoredAccount or InvalidSchema.
[[nodiscard]] std::expected<void, db::StoreError> map_user_list_row(const UserListQueryRow& row, UserListRow& out);

// The keyset cursor after a row: its name key, NUL, the upper-case hex text of its id (as SQLite's
// hex() writes it, which the page query compares it with).
std::string user_list_keyset_cursor(const UserListQueryRow& row);

UserListPage build_user_list_page(std::vector<UserListRow> rows, std::uint64_t total, std::int64_t revision,
                                  std::optional<std::string> next_cursor = std::nullopt);

}  // namespace korvane::registered_users
