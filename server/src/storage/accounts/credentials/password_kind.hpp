#pragma once
// The stored kind of an account's password (users.password_kind) and which kinds a caller
// accepts. Pure; the account stores call it on every read of a credential.

#include <expected>
#include <string_view>

#include "storage/db/store_error.hpp"

namespace korvane::accounts {

inline constexpr std::string_view kNormalPasswordKind = "normal";
inline constexpr std::string_view kGeneratedPasswordKind = "generated";

// "normal" is accepted; "generated" unless `refuse_generated`; any other text (compared exactly,
// so "Normal" too) is InvalidStoredAccount.
[[nodiscard]] std::expected<void, db::StoreError> check_password_kind(std::string_view kind,
                                                        bool refuse_generated);

}  // namespace korvane::accounts
