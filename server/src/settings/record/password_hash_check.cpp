#include "settings/record/password_hash_check.hpp"

#include "base/security/password_hash.hpp"

namespace korvane::open_nap_settings {

std::expected<std::string, OpenNapSettingsError> parse_password_hash(std::string_view text) {
  const auto parsed = security::parse_password_hash(text);
  if (!parsed || !security::is_own_argon2id_hash(*parsed)) {
    return std::unexpected(invalid_settings());
  }
  return std::string(text);
}

}  // namespace korvane::open_nap_settings
