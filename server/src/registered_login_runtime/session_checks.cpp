#include "registered_login_runtime/session_checks.hpp"

#include "unicode_fold.hpp"

namespace korvane::registered_login_runtime {

bool session_matches(const session_registry::SessionRegistry& registry,
                     const std::optional<session_registry::SessionHandle>& session, std::string_view name,
                     std::uint8_t level) {
  if (!session) return true;
  const auto snapshot = registry.snapshot_session(*session);
  if (!snapshot || !*snapshot) return false;
  const auto& identity = (*snapshot)->identity;
  return identity.level == level && identity.display_name == name;
}

ExtensionValue extension_value(std::span<const std::string_view> arguments) {
  if (arguments.size() < 8 || arguments[6] != kExtensionMarker) return ExtensionAbsent{};
  if (arguments[7] == "0") return ExtensionOff{};
  if (arguments[7] == "1" && arguments.size() >= 9 && !encoding::trim_unicode_space(arguments[8]).empty()) {
    return std::string(arguments[8]);
  }
  return ExtensionAbsent{};
}

}  // namespace korvane::registered_login_runtime
