#pragma once
// Secrets kept as JSON text: sealed under the application key, then written as standard Base64
// with padding (the 12-byte nonce first, then the authenticated ciphertext). Pure.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "storage/db/store_error.hpp"
#include "secret.hpp"
#include "base/security/application_secret.hpp"

namespace korvane::security {

enum class UnsealError { InvalidBase64, TooShort, NotAuthentic };

std::string_view to_string(UnsealError error);

[[nodiscard]] std::expected<std::string, db::StoreError> seal_base64(const ApplicationKey& key,
                                                                     std::string_view plaintext);

// Base64 that is not canonical standard Base64 with padding, fewer than 12 bytes, or a value that
// does not open under this key.
[[nodiscard]] std::expected<protocol::SecretBytes, UnsealError> unseal_base64(const ApplicationKey& key,
                                                                              std::string_view text);

}  // namespace korvane::security
