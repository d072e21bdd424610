#include "storage/accounts/account_admin_tasks.hpp"

#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "name_key.hpp"

namespace korvane::accounts {

std::expected<std::uint8_t, db::StoreError> start_password_recovery_for_id(
    const db::MainDatabase& database, const AccountId& id,
    std::unique_ptr<PasswordRecoveryIssue> recovery) {
  auto username = find_registered_username_by_id(database, id);
  if (!username) return std::unexpected(std::move(username.error()));
  if (!username->has_value()) return kRecoveryAccountNotFound;
  return recovery->issue_password_recovery(database, encoding::lowercase_chars(**username));
}

std::set<std::string> filter_registered_names(const db::MainDatabase& database,
                                              std::vector<std::string> name_keys) {
  std::set<std::string> registered;
  for (std::string& key : name_keys) {
    auto found = find_registered_user_by_key(database, key);
    if (!found || found->has_value()) registered.insert(std::move(key));
  }
  return registered;
}

}  // namespace korvane::accounts
