#include "admin/operations/management/registration_checks.hpp"

#include <algorithm>
#include <array>

namespace korvane::admin_management {

std::string_view error_id(RegistrationRefusal refusal) {
  static constexpr std::array<std::string_view, 5> kIds = {"username_required", "username_too_long",
                                                           "username_not_ascii", "invalid_username", "username_taken"};
  return kIds[static_cast<std::size_t>(refusal)];
}

std::optional<RegistrationRefusal> registration_name_refusal(std::string_view name, accounts::UserNameMode mode) {
  if (accounts::validate_user_name(name, mode)) return std::nullopt;
  if (name.empty()) return RegistrationRefusal::NameMissing;
  if (name.size() > accounts::kMaxUserNameBytes) return RegistrationRefusal::NameTooLong;
  const bool ascii = std::ranges::all_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (mode == accounts::UserNameMode::Ascii && !ascii) return RegistrationRefusal::NameNotAscii;
  return RegistrationRefusal::NameInvalid;
}

}  // namespace korvane::admin_management
