#pragma once
// The password deny list: passwords that may not be set, matched byte for byte (so
// case-sensitively). Stored in password_deny_entries, loaded at start-up, replaced as a whole.

#include <expected>
#include <string_view>
#include <vector>

#include "policy_lists/stored_text_list.hpp"

namespace korvane::policy_lists {

using PasswordDenyList = StoredTextList;
using PasswordDenyListError = TextListFailure;

inline constexpr std::string_view kPasswordDenylistDegradedLine = "KORVANE_PASSWORD_DENYLIST_DEGRADED load error=";

// "password deny list storage is unavailable", "... storage failed", "... lock is unavailable",
// "password deny entry is not usable".
std::string_view password_denylist_message(PasswordDenyListError error);

[[nodiscard]] std::expected<PasswordDenyList, PasswordDenyListError> load_password_denylist(db::MainDatabase database);
PasswordDenyList empty_password_denylist(db::MainDatabase database);
[[nodiscard]] std::expected<void, PasswordDenyListError> replace_password_denylist(PasswordDenyList& list,
                                                                                   std::vector<std::string> entries);
// Whether the password equals an entry; false while the lock is poisoned.
bool password_denylist_contains(const PasswordDenyList& list, std::string_view password);
// The start-up load: a failure writes the degraded line and gives the empty list.
PasswordDenyList load_password_denylist_or_empty(db::MainDatabase database, std::ostream& diagnostics);

}  // namespace korvane::policy_lists
