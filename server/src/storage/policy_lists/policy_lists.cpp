#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <locale>
#include <optional>
#include <ostream>

#include "storage/policy_lists/password_denylist.hpp"
#include "storage/policy_lists/user_id_blacklist.hpp"
#include "cp932.hpp"
#include "unicode_fold.hpp"
#include "utf8.hpp"

namespace korvane::policy_lists {
namespace {

constexpr TextListTable kPasswordTable{
    "SELECT password_text FROM password_deny_entries ORDER BY sort_order", "DELETE FROM password_deny_entries",
    "INSERT INTO password_deny_entries (sort_order, password_text) VALUES (?1, ?2)"};
constexpr TextListTable kFragmentTable{
    "SELECT fragment_text FROM user_id_deny_entries ORDER BY sort_order", "DELETE FROM user_id_deny_entries",
    "INSERT INTO user_id_deny_entries (sort_order, fragment_text) VALUES (?1, ?2)"};

std::string_view list_message(TextListFailure error, std::string_view unavailable, std::string_view storage,
                              std::string_view lock, std::string_view invalid) {
  switch (error) {
    case TextListFailure::Unavailable: return unavailable;
    case TextListFailure::Storage: return storage;
    case TextListFailure::LockUnavailable: return lock;
    case TextListFailure::InvalidEntry: return invalid;
  }
  return storage;
}

StoredTextList load_or_empty(db::MainDatabase database, const TextListTable& table, std::string_view line,
                             std::string_view (*message)(TextListFailure), std::ostream& diagnostics) {
  auto loaded = load_text_list(database, table);
  if (loaded) return std::move(*loaded);
  diagnostics << line << message(loaded.error()) << '\n';
  return StoredTextList(std::move(database), {});
}

}  // namespace

std::string_view password_denylist_message(PasswordDenyListError error) {
  return list_message(error, "password deny list storage is unavailable", "password deny list storage failed",
                      "password deny list lock is unavailable", "password deny entry is not usable");
}

std::expected<PasswordDenyList, PasswordDenyListError> load_password_denylist(db::MainDatabase database) {
  return load_text_list(std::move(database), kPasswordTable);
}

PasswordDenyList empty_password_denylist(db::MainDatabase database) { return StoredTextList(std::move(database), {}); }

std::expected<void, PasswordDenyListError> replace_password_denylist(PasswordDenyList& list,
                                                                     std::vector<std::string> entries) {
  return replace_text_list(list, kPasswordTable, std::move(entries));
}

std::expected<void, TextListFailure> write_password_denylist_rows(db::Connection& connection,
                                                                  const std::vector<std::string>& entries) {
  return write_text_list_rows(connection, kPasswordTable, entries);
}

std::expected<void, TextListFailure> write_user_id_blacklist_rows(db::Connection& connection,
                                                                  const std::vector<std::string>& fragments) {
  return write_text_list_rows(connection, kFragmentTable, fragments);
}

bool password_denylist_contains(const PasswordDenyList& list, std::string_view password) {
  auto found = list.with_entries([&](const std::vector<std::string>& entries) {
    return std::find(entries.begin(), entries.end(), password) != entries.end();
  });
  return found.value_or(false);
}

PasswordDenyList load_password_denylist_or_empty(db::MainDatabase database, std::ostream& diagnostics) {
  return load_or_empty(std::move(database), kPasswordTable, kPasswordDenylistDegradedLine,
                       password_denylist_message, diagnostics);
}

bool password_acceptable(const PasswordDenyList* denylist, std::string_view password, std::string_view user_name,
                         bool utf8) {
  std::optional<std::string> text;
  if (utf8) {
    if (encoding::is_valid_utf8(password)) text.emplace(password);
  } else if (auto decoded = encoding::decode_cp932_text(password)) {
    text = std::move(*decoded);
  }
  if (!text) return false;
  if (boost::algorithm::iequals(*text, user_name, std::locale::classic())) return false;
  return denylist == nullptr || !password_denylist_contains(*denylist, *text);
}

std::string_view user_id_blacklist_message(UserIdBlacklistError error) {
  return list_message(error, "user id blacklist storage is unavailable", "user id blacklist storage failed",
                      "user id blacklist lock is unavailable", "user id blacklist entry is not usable");
}

std::expected<UserIdBlacklist, UserIdBlacklistError> load_user_id_blacklist(db::MainDatabase database) {
  return load_text_list(std::move(database), kFragmentTable);
}

UserIdBlacklist empty_user_id_blacklist(db::MainDatabase database) { return StoredTextList(std::move(database), {}); }

std::expected<void, UserIdBlacklistError> replace_user_id_blacklist(UserIdBlacklist& list,
                                                                    std::vector<std::string> fragments) {
  return replace_text_list(list, kFragmentTable, std::move(fragments));
}

bool user_id_holds_fragment(std::span<const std::string> fragments, std::string_view user_id) {
  const std::string lowered = encoding::lowercase_full(user_id);
  return std::any_of(fragments.begin(), fragments.end(), [&](const std::string& fragment) {
    return lowered.find(encoding::lowercase_full(fragment)) != std::string::npos;
  });
}

bool user_id_blacklisted(const UserIdBlacklist& list, std::string_view user_id) {
  auto found = list.with_entries(
      [&](const std::vector<std::string>& fragments) { return user_id_holds_fragment(fragments, user_id); });
  return found.value_or(false);
}

UserIdBlacklist load_user_id_blacklist_or_empty(db::MainDatabase database, std::ostream& diagnostics) {
  return load_or_empty(std::move(database), kFragmentTable, kUserIdBlacklistDegradedLine, user_id_blacklist_message,
                       diagnostics);
}

}  // namespace korvane::policy_lists
