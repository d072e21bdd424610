#pragma once
// The password deny list: passwords that may not be set, matched byte for byte (so
// case-sensitively). Stored in password_deny_entries, loaded at start-up, replaced as a whole.

#include <expected>
#include <string_view>
#include <vector>

#include "storage/policy_lists/stored_text_list.hpp"

namespace korvane::policy_lists {

using PasswordDenyList = StoredTextList;
using PasswordDenyListError = TextListFailure;

inline constexpr std::string_view kPasswordDenylistDegradedLine = "KORVANE_PASSWORD_DENYLIST_DEGRADED load error=";

// "password deny list storage is unavailable", "... storage failed", "... lock is unavailable",
// "password deny entry is not usable".
std::string_view password_denylist_message(PasswordDenyListError error);

[[nodiscard]] std::expected<PasswordDenyList, PasswordDenyListError> load_password_denylist(db::MainDatabase database);
PasswordDenyList empty_password_denylist(db::MainDatabase database);
// The list's rows written inside the caller's transaction (checked_text_list_entries first,
// install_text_list_entries once the caller committed).
[[nodiscard]] std::expected<void, TextListFailure> write_password_denylist_rows(db::Connection& connection,
                                                              const std::vector<std::string>& entries);
[[nodiscard]] std::expected<void, PasswordDenyListError> replace_password_denylist(PasswordDenyList& list,
                                                                                   std::vector<std::string> entries);
// Whether the password equals an entry; false while the lock is poisoned.
bool password_denylist_contains(const PasswordDenyList& list, std::string_view password);
// A copy of the entries for the settings pages; LockUnavailable while the lock is poisoned.
[[nodiscard]] inline std::expected<std::vector<std::string>, PasswordDenyListError> password_denylist_entries(
    const PasswordDenyList& list) {
  return list.entries();
}
// Whether a password may be set for the user: it decodes (as UTF-8, or CP932 for a client that
// does not speak UTF-8), it is not the user name with ASCII letters folded, and the deny list,
// when there is one (null: none), does not hold the decoded text.
bool password_acceptable(const PasswordDenyList* denylist, std::string_view password, std::string_view user_name,
                         bool utf8);
// The start-up load: a failure writes the degraded line and gives the empty list.
PasswordDenyList load_password_denylist_or_empty(db::MainDatabase database, std::ostream& diagnostics);

}  // namespace korvane::policy_lists
