#include "storage/accounts/credentials/password_kind.hpp"

namespace korvane::accounts {

std::expected<void, db::StoreError> check_password_kind(std::string_view kind,
                                                        bool refuse_generated) {
  if (kind == kNormalPasswordKind || (kind == kGeneratedPasswordKind && !refuse_generated)) {
    return {};
  }
  return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
}

}  // namespace korvane::accounts
