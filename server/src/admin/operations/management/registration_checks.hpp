#pragma once
// Why the console's registration of a new account would be refused for its name, told apart so
// that the operator reads what to change: no name, a name too long, a name outside the ASCII
// names the server accepts, a name of other characters it refuses, a name already taken. Pure;
// the moderation backend checks a name with it before it registers the account.

#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/accounts/user_name_rules.hpp"

namespace korvane::admin_management {

enum class RegistrationRefusal : std::uint8_t { NameMissing, NameTooLong, NameNotAscii, NameInvalid, NameTaken };

// A typed password the server's password rules refuse: fewer characters than the minimum in force,
// or one the deny list holds (or the user's own name).
enum class PasswordRule : std::uint8_t { MinLength, NotPermitted };
struct PasswordRuleRefusal {
  PasswordRule rule = PasswordRule::MinLength;
  std::uint64_t minimum = 0;  // MinLength's
};

// "username_required", "username_too_long", "username_not_ascii", "invalid_username",
// "username_taken".
[[nodiscard]] std::string_view error_id(RegistrationRefusal refusal);

// None when the user-name rules of the mode accept the name; else the first of: empty, over the
// longest name, a byte outside ASCII while only ASCII names are accepted, any other refusal.
[[nodiscard]] std::optional<RegistrationRefusal> registration_name_refusal(std::string_view name,
                                                                           accounts::UserNameMode mode);

}  // namespace korvane::admin_management
