#pragma once
// The generated-password settings row (generated_password_settings): the on/off switch and the
// 32-byte secret, sealed under the application key, from which initial passwords of accounts
// that an administrator registers are derived; and the derivation itself. The admin settings route and the management
// registration call these blocking functions on the blocking pool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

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

// The 56 characters of generated and temporary passwords: a to z without l and o, A to Z without
// I and O, then 2 to 9 (no character that reads like another).
inline constexpr std::string_view kPasswordAlphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
// A byte below this picks the character at byte mod 56 (224 is 4 x 56, so every character is
// equally likely); a byte from 224 up picks nothing.
inline constexpr unsigned kPasswordAlphabetBytes = 224;
inline constexpr std::size_t kGeneratedPasswordLength = 12;
// A secret text an administrator sets must have at least this many characters: one known
// generated password would otherwise let anyone guess a short secret offline.
inline constexpr std::size_t kMinimumSecretTextCharacters = 16;

// The 32-byte secret an administrator's secret text stands for: SHA-256 over a fixed label and
// the text's bytes. Pure.
// A failing digest is Encryption.
[[nodiscard]] std::expected<protocol::SecretBytes, db::StoreError> derive_password_secret(
    std::string_view secret_text);

// The 12-character password of a user name under the secret: HMAC-SHA256 blocks over a fixed
// label and the case-folded name (block k > 0 with the byte k appended), each byte below 224
// taking alphabet[byte mod 56] until 12 are collected; "a" fills what 255 blocks leave. The
// same for names that differ only in letter case. Pure; a failing HMAC is Encryption.
[[nodiscard]] std::expected<protocol::SecretBytes, db::StoreError> generate_password(
    std::span<const std::uint8_t> secret, std::string_view user_name);

}  // namespace korvane::accounts
