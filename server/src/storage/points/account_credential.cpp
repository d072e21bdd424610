#include "storage/points/account_credential.hpp"

#include "storage/accounts/account_input_rules.hpp"
#include "storage/accounts/user_name_rules.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::points {

std::expected<PreparedCredential, db::StoreError> prepare_account_credential(std::string_view user_name,
                                                                             std::string_view password) {
  if (auto name_ok = accounts::validate_user_name(user_name, accounts::UserNameMode::Extended); !name_ok) {
    return std::unexpected(std::move(name_ok.error()));
  }
  if (auto password_ok = accounts::check_password_rule(password); !password_ok) {
    return std::unexpected(std::move(password_ok.error()));
  }
  auto hash = security::hash_password(password);
  if (!hash) return std::unexpected(std::move(hash.error()));
  return PreparedCredential{std::string(user_name), std::move(*hash)};
}

}  // namespace korvane::points
