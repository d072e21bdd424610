#pragma once
// Hashing a new common (entrance) password of the login settings, which the administrator sets
// through the console: its input rule and its Argon2id PHC hash. Costly (one Argon2id hash):
// the login settings setter calls it on the blocking pool.

#include <cstddef>
#include <expected>
#include <string_view>

#include "secret.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::admin_auth {

inline constexpr std::size_t kMaxCommonPasswordBytes = 1024;

// Every refusal and failure is the same: the setter keeps its settings and reports the change
// as invalid.
enum class CommonPasswordError { InvalidValue };
std::string_view message(CommonPasswordError error);

// At most 1024 bytes, no byte below 0x20 and no 0x7F (bytes from 0x80 are allowed); then
// hash_password and the parsed form of the PHC text it made.
[[nodiscard]] std::expected<security::ParsedPasswordHash, CommonPasswordError> hash_common_password(
    const protocol::SecretBytes& password);

}  // namespace korvane::admin_auth
