#include "persistence/password_kind.hpp"

namespace korvane::persistence {

std::expected<void, StoreError> check_password_kind(std::string_view kind, bool refuse_generated) {
  if (kind == kNormalPasswordKind || (kind == kGeneratedPasswordKind && !refuse_generated)) {
    return {};
  }
  return std::unexpected(StoreError(StoreErrorKind::InvalidStoredAccount));
}

}  // namespace korvane::persistence
