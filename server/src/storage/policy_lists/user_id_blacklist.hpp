#pragma once
// The user-id blacklist: fragments that may not appear in a user id, compared after both are
// lower-cased (full Unicode mapping, final sigma included). Stored in user_id_deny_entries,
// loaded at start-up, replaced as a whole; fragments are kept as entered.

#include <expected>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/policy_lists/stored_text_list.hpp"

namespace korvane::policy_lists {

using UserIdBlacklist = StoredTextList;
using UserIdBlacklistError = TextListFailure;

inline constexpr std::string_view kUserIdBlacklistDegradedLine = "KORVANE_USER_ID_BLACKLIST_DEGRADED load error=";

// "user id blacklist storage is unavailable", "... storage failed", "... lock is unavailable",
// "user id blacklist entry is not usable".
std::string_view user_id_blacklist_message(UserIdBlacklistError error);

[[nodiscard]] std::expected<UserIdBlacklist, UserIdBlacklistError> load_user_id_blacklist(db::MainDatabase database);
UserIdBlacklist empty_user_id_blacklist(db::MainDatabase database);
// The list's rows written inside the caller's transaction (checked_text_list_entries first,
// install_text_list_entries once the caller committed).
[[nodiscard]] std::expected<void, TextListFailure> write_user_id_blacklist_rows(db::Connection& connection,
                                                              const std::vector<std::string>& fragments);
[[nodiscard]] std::expected<void, UserIdBlacklistError> replace_user_id_blacklist(UserIdBlacklist& list,
                                                                                  std::vector<std::string> fragments);
// Whether the lowered user id contains a lowered fragment; false while the lock is poisoned.
bool user_id_blacklisted(const UserIdBlacklist& list, std::string_view user_id);
// The same over fragments held apart from a stored list.
bool user_id_holds_fragment(std::span<const std::string> fragments, std::string_view user_id);
// A copy of the fragments for the settings pages; LockUnavailable while the lock is poisoned.
[[nodiscard]] inline std::expected<std::vector<std::string>, UserIdBlacklistError> user_id_blacklist_entries(
    const UserIdBlacklist& list) {
  return list.entries();
}
UserIdBlacklist load_user_id_blacklist_or_empty(db::MainDatabase database, std::ostream& diagnostics);

}  // namespace korvane::policy_lists
