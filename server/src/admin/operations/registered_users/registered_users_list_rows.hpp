#pragma once
// The rows of the admin console's registered-user list: the page query's raw columns, their
// mapping into list rows (cursor, id text, addresses, times, the empty-credential flag) and the
// page assembly with its revision token. Used by the registered-users page reader only.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/db/main_database.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "secret.hpp"
#include "base/security/application_secret.hpp"

namespace korvane::registered_users {

// The sixteen columns of the page query, as read.
struct UserListQueryRow {
  std::string name_key;
  std::string hex_id;
  db::Blob id;
  std::string username;
  std::int64_t level = 0;
  std::optional<std::int64_t> balance;
  bool friend_account = false;
  std::optional<std::string> last_ipv6;
  std::optional<std::int64_t> last_seen;
  std::optional<std::int64_t> last_ipv4;
  std::optional<std::int64_t> state_bits;
  std::optional<std::int64_t> downloads;
  std::optional<std::int64_t> uploads;
  std::optional<std::string> credential_encoding;
  std::optional<db::Blob> password_ciphertext;
  std::optional<double> online_rate;
};

// One account of the list.
struct UserListRow {
  std::string cursor;  // where the next page starts after this row
  std::string id;      // hyphenated lower-case UUID text
  std::string username;
  std::uint8_t level = 0;
  std::int64_t balance = 0;
  bool friend_account = false;
  std::optional<std::string> last_address;  // "IPv4 / IPv6", either alone, or none
  std::optional<std::string> last_seen;     // 2024-01-02T03:04:05Z
  std::uint64_t downloads = 0;
  std::uint64_t uploads = 0;
  std::uint64_t state_bits = 0;
  bool muzzled = false;
  std::optional<double> online_rate;
  bool empty_credential = false;  // holds the SlavaNap form of the empty password

  friend bool operator==(const UserListRow&, const UserListRow&) = default;
};

struct UserListPage {
  std::vector<UserListRow> rows;
  std::uint64_t total = 0;
  std::string revision;  // "users:" + the users read revision
};

// What the mapping of one page shares between its rows.
struct UserListContext {
  const security::ApplicationKey* key = nullptr;  // loaded only when some row needs it
  protocol::SecretBytes empty_slavanap_form;
  bool keyset = false;                     // keyset cursors, else offset cursors
  std::int64_t offset = 0;
  std::uint64_t mapped = 0;                // rows mapped so far
};

// Whether some row holds a sealed SlavaNap-encoded credential (then the key is needed).
bool any_sealed_slavanap_credential(std::span<const UserListQueryRow> rows);

// The application key for the list (a new load; nothing is cached).
[[nodiscard]] std::expected<security::ApplicationKey, db::StoreError> load_list_application_key(
    const db::MainDatabase& database);

// Maps one row; damaged rows fail with InvalidStoredAccount, InvalidSchema or InvalidCiphertext.
[[nodiscard]] std::expected<UserListRow, db::StoreError> map_user_list_row(const UserListQueryRow& row,
                                                             UserListContext& context);

UserListPage build_user_list_page(std::vector<UserListRow> rows, std::uint64_t total,
                                  std::int64_t revision);

}  // namespace korvane::registered_users
