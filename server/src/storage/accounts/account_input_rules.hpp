#pragma once
// The checks that account inputs pass before any database work (passwords, actor texts,
// counters), the process-wide extended user names switch and the placeholder credential of an
// account imported without a password. Pure; the account store's write operations call them.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "storage/accounts/user_name_rules.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {

inline constexpr std::size_t kMaxPasswordBytes = 1024;

// Not empty, valid UTF-8, at most 1024 bytes, no character below U+0020 and none from U+007F to
// U+009F. InvalidPassword otherwise.
[[nodiscard]] std::expected<void, db::StoreError> check_password_rule(std::string_view password);

// At most 1024 bytes, no byte below 0x20 and no 0x7F; may be empty. InvalidPassword otherwise.
[[nodiscard]] std::expected<void, db::StoreError> check_short_password_rule(std::string_view password);

// Not empty, valid UTF-8, no character below U+0020 and none from U+007F to U+009F.
// InvalidAccountInput otherwise.
[[nodiscard]] std::expected<void, db::StoreError> check_actor_rule(std::string_view actor);

// Every value, read as signed 64-bit, is 0 or more. InvalidAccountInput otherwise.
[[nodiscard]] std::expected<void, db::StoreError> check_counters(std::initializer_list<std::int64_t> values);

// The extended user names switch: set once by the service wiring at start-up, read by the
// link synchronisation of accounts.
void set_extended_user_names(bool enabled);
UserNameMode link_user_name_mode();

// "unusable-" followed by the 32 lower-case hex digits of a fresh random version-4 UUID: a
// password nobody can know. A failing random source is Encryption.
[[nodiscard]] std::expected<std::string, db::StoreError> placeholder_credential();

}  // namespace korvane::accounts
