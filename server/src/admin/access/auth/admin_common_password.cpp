#include "admin/access/auth/admin_common_password.hpp"

#include <algorithm>

namespace korvane::admin_auth {

std::string_view message(CommonPasswordError) { return "invalid value"; }

std::expected<security::ParsedPasswordHash, CommonPasswordError> hash_common_password(
    const protocol::SecretBytes& password) {
  const std::string_view text = password.expose().view();
  const auto control = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  };
  if (text.size() > kMaxCommonPasswordBytes || std::any_of(text.begin(), text.end(), control)) {
    return std::unexpected(CommonPasswordError::InvalidValue);
  }
  auto hashed = security::hash_password(password);
  if (!hashed) return std::unexpected(CommonPasswordError::InvalidValue);
  auto parsed = security::parse_password_hash(*hashed);
  if (!parsed) return std::unexpected(CommonPasswordError::InvalidValue);
  return std::move(*parsed);
}

}  // namespace korvane::admin_auth
