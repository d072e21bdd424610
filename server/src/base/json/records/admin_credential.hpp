#pragma once
// StoredAdminCredential: the administrator credential kept as the JSON of the
// "admin_credentials" settings section; its reader and compact writer. Used by the
// administrator credential store.

#include <expected>
#include <string>
#include <string_view>

#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"
#include "base/json/writer.hpp"

namespace korvane::json {

struct StoredAdminCredential {
  std::string username;
  std::string password_hash;  // PHC string

  friend bool operator==(const StoredAdminCredential&, const StoredAdminCredential&) = default;
};

const RecordSpec& record_spec(const StoredAdminCredential*);

// Both keys required, a repeated key refused, other keys skipped.
[[nodiscard]] std::expected<StoredAdminCredential, ReadError> read_stored_admin_credential(
    std::string_view json);

// {"username":"…","passwordHash":"…"}
[[nodiscard]] std::expected<std::string, WriteError> serialize_stored_admin_credential(
    const StoredAdminCredential& credential);

}  // namespace korvane::json
