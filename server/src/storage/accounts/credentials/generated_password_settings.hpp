#pragma once
// The generated-password settings row (generated_password_settings): the on/off switch and the
// 32-byte secret, sealed under the application key, from which initial passwords of accounts
// that an administrator registers are derived. The admin settings route and the management
// registration call these blocking functions on the blocking pool.

#include <cstddef>
#include <expected>
#include <span>
#include <cstdint>

#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"
#include "secret.hpp"

namespace korvane::accounts {

inline constexpr std::size_t kGeneratedPasswordSecretBytes = 32;

// The secret (exactly 32 bytes). The first use creates the row, enabled, with a random secret,
// inside BEGIN IMMEDIATE so that two first uses create one row. A stored value that does not
// open is InvalidCiphertext (the row is kept as it is); a plaintext of another length is
// InvalidStoredSecret.
[[nodiscard]] std::expected<protocol::SecretBytes, db::StoreError> load_or_create_generated_password_secret(
    const db::MainDatabase& database);

// The switch; true while the row does not exist yet. Creates nothing.
[[nodiscard]] std::expected<bool, db::StoreError> generated_passwords_enabled(const db::MainDatabase& database);

// Whether the row exists. Creates nothing.
[[nodiscard]] std::expected<bool, db::StoreError> generated_password_settings_exist(
    const db::MainDatabase& database);

// Creates the row first when needed (as the load does), then sets the switch.
[[nodiscard]] std::expected<void, db::StoreError> set_generated_passwords_enabled(
    const db::MainDatabase& database, bool enabled);

// Replaces the secret. A secret of another length than 32 bytes is InvalidStoredSecret and
// writes nothing; otherwise the row is created first when needed.
[[nodiscard]] std::expected<void, db::StoreError> replace_generated_password_secret(
    const db::MainDatabase& database, std::span<const std::uint8_t> secret);

}  // namespace korvane::accounts
