#include "commands/user_lookup/session_checks.hpp"

#include "name_key.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "state/session_registry/operations/text_checks.hpp"
#include "unicode_fold.hpp"

namespace korvane::user_lookup {

bool session_matches(const session_registry::SessionRegistry& registry,
                     const std::optional<session_registry::SessionHandle>& session, std::string_view name,
                     std::uint8_t level) {
  if (!session) return true;
  const auto snapshot = registry.snapshot_session(*session);
  if (!snapshot || !*snapshot) return false;
  const auto& identity = (*snapshot)->identity;
  return identity.level == level && identity.display_name == name;
}

bool target_still_matches(const LookupContext& context, const std::optional<session_registry::SessionHandle>& local,
                          std::string_view name, std::uint64_t level, const std::optional<RemoteTargetId>& remote) {
  if (local) return level <= 0xFF && session_matches(*context.registry, local, name, static_cast<std::uint8_t>(level));
  if (remote) {
    auto found = resolve_operator_target(context, name);
    if (!found || !*found || (*found)->level != level) return false;
    const auto* terminal = std::get_if<RemoteTerminal>(&(*found)->terminal);
    return terminal != nullptr && RemoteTargetId{terminal->user.link, terminal->user.server_id} == *remote;
  }
  if (level != session_registry::kLevelConsole || !context.console_nick) return false;
  const auto console = live_settings::read_console_nick(*context.console_nick);
  return !console.empty() && encoding::lowercase_chars(console) == encoding::lowercase_chars(name);
}

ExtensionValue extension_value(std::span<const std::string_view> arguments) {
  if (arguments.size() < 8 || arguments[6] != kExtensionMarker) return ExtensionAbsent{};
  if (arguments[7] == "0") return ExtensionOff{};
  if (arguments[7] == "1" && arguments.size() >= 9 && !encoding::trim_unicode_space(arguments[8]).empty()) {
    return std::string(arguments[8]);
  }
  return ExtensionAbsent{};
}

ExtensionAddress extension_address(std::span<const std::string_view> arguments) {
  if (arguments.size() < 9 || arguments[8] != kExtensionMarker) return ExtensionNoMarker{};
  if (arguments.size() == 9) return ExtensionMarkerOnly{};
  if (arguments[9] == "-") return ExtensionDash{};
  auto address = session_registry::check_email_address(arguments[9]);
  if (!address) return ExtensionInvalid{};
  return std::move(*address);
}

}  // namespace korvane::user_lookup
