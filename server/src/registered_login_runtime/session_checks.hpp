#pragma once
// Checks that an operator command makes before acting on a user it resolved earlier, and the
// reader of the server's extension marker in a linked server's message arguments.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "session_registry/session_registry.hpp"

namespace korvane::registered_login_runtime {

// True without a session; otherwise when the session exists with that level and that display
// name (byte for byte).
bool session_matches(const session_registry::SessionRegistry& registry,
                     const std::optional<session_registry::SessionHandle>& session, std::string_view name,
                     std::uint8_t level);

inline constexpr std::string_view kExtensionMarker = "korvane-ext1";

struct ExtensionOff {
  friend bool operator==(const ExtensionOff&, const ExtensionOff&) = default;
};
struct ExtensionAbsent {
  friend bool operator==(const ExtensionAbsent&, const ExtensionAbsent&) = default;
};
// The value text, Off or Absent.
using ExtensionValue = std::variant<std::string, ExtensionOff, ExtensionAbsent>;

// Arguments 6 to 8: the marker, then "1" with a ninth argument that is not blank after trimming
// (the value, untrimmed), or "0" (Off); anything else is Absent.
ExtensionValue extension_value(std::span<const std::string_view> arguments);

}  // namespace korvane::registered_login_runtime
