#pragma once
// An account's stored credential made from a user name and a clear password: the name checked
// under the extended user-name rules (whatever mode the server settings hold), the password
// checked, and only then its Argon2id hash. CPU-bound and blocking: run it as one job on the
// blocking pool. Touches no database and no shared state.

#include <expected>
#include <string>
#include <string_view>

#include "storage/db/store_error.hpp"

namespace korvane::points {

struct PreparedCredential {
  std::string user_name;  // exactly as given
  std::string password_hash;  // PHC text
};

// InvalidAccountInput for a refused name (the password is then not looked at), InvalidPassword
// for an empty password, one over 1024 bytes, or one holding a C0, DEL or C1 character;
// PasswordHash when hashing fails.
[[nodiscard]] std::expected<PreparedCredential, db::StoreError> prepare_account_credential(
    std::string_view user_name, std::string_view password);

}  // namespace korvane::points
