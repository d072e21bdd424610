#pragma once
// The SMTP account password of the smtp_settings row, kept sealed under the application key.
// The password-reissue worker and the SMTP test call it on the blocking pool.

#include <expected>
#include <optional>

#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"
#include "secret.hpp"

namespace korvane::smtp_settings_store {

// The stored password opened; none when there is no row or no password. A stored value shorter
// than 12 bytes or one that does not open is InvalidCiphertext; the key's own failures come
// back unchanged.
[[nodiscard]] std::expected<std::optional<protocol::SecretBytes>, db::StoreError>
load_smtp_password(const db::MainDatabase& database);

}  // namespace korvane::smtp_settings_store
