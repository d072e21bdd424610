#pragma once
// Which texts may be user names. Pure; the account stores, settings, login, commands, links,
// the admin API and the import check names with it before they keep or act on them.

#include <cstdint>
#include <expected>
#include <string_view>

#include "storage/db/store_error.hpp"

namespace korvane::accounts {

// The caller chooses the mode; administrator credentials always use Extended.
enum class UserNameMode : std::uint8_t { Ascii, Extended };

// The longest user name, in bytes of its UTF-8 form.
inline constexpr std::size_t kMaxUserNameBytes = 50;

// 1 to 50 bytes, then: in Ascii mode only ASCII letters, digits and $ - @ [ ] ^ _ { }; in
// Extended mode no U+3000, no "{\rtf" in any ASCII case, nothing below U+0022 and no U+007F,
// nothing that reads as an address or address pattern (is_ip_pattern), and encodable in strict
// CP932. Every refusal is InvalidAccountInput.
[[nodiscard]] std::expected<void, db::StoreError> validate_user_name(std::string_view name, UserNameMode mode);

}  // namespace korvane::accounts
