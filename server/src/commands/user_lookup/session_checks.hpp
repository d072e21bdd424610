#pragma once
// Checks that an operator command makes before acting on a user it resolved earlier, and the
// readers of the server's extension marker in a linked server's message arguments.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "commands/user_lookup/lookup_context.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::user_lookup {

// True without a session; otherwise when the session exists with that level and that display
// name (byte for byte).
bool session_matches(const session_registry::SessionRegistry& registry,
                     const std::optional<session_registry::SessionHandle>& session, std::string_view name,
                     std::uint8_t level);

// Which remote user a target was: the link that owns it and its server.
struct RemoteTargetId {
  remote_user_directory::LinkId link = 0;
  remote_user_directory::ServerId server = 0;
  friend bool operator==(const RemoteTargetId&, const RemoteTargetId&) = default;
};

// The target an operator command resolved is still that user: a local session that exists with
// that level and display name; or a remote user of that name, level and id; or, with neither,
// the console user (level 5) under the name fold. A registry or directory that cannot be read
// answers false.
bool target_still_matches(const LookupContext& context, const std::optional<session_registry::SessionHandle>& local,
                          std::string_view name, std::uint64_t level, const std::optional<RemoteTargetId>& remote);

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

struct ExtensionNoMarker {
  friend bool operator==(const ExtensionNoMarker&, const ExtensionNoMarker&) = default;
};
struct ExtensionMarkerOnly {
  friend bool operator==(const ExtensionMarkerOnly&, const ExtensionMarkerOnly&) = default;
};
struct ExtensionDash {
  friend bool operator==(const ExtensionDash&, const ExtensionDash&) = default;
};
struct ExtensionInvalid {
  friend bool operator==(const ExtensionInvalid&, const ExtensionInvalid&) = default;
};
// The address text (as the e-mail check gives it back), or what stands in its place.
using ExtensionAddress =
    std::variant<std::string, ExtensionNoMarker, ExtensionMarkerOnly, ExtensionDash, ExtensionInvalid>;

// Argument 8 the marker: nothing after it is MarkerOnly, "-" is Dash, a valid e-mail address is
// that address, anything else Invalid. Fewer arguments or another argument 8: NoMarker.
ExtensionAddress extension_address(std::span<const std::string_view> arguments);

}  // namespace korvane::user_lookup
