#pragma once
// The host name source of the runtime start: asked for the operating system's host name only
// when no server settings are stored yet, so that the first-run settings can name the server.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace korvane::runtime_bootstrap::startup_steps {

// The source refused: no host name, or one that is not valid UTF-8 or holds a character below
// 32 or from 127 to 159.
struct HostNameUnavailable {
  friend bool operator==(HostNameUnavailable, HostNameUnavailable) = default;
};

using HostNameSource = std::function<std::expected<std::string, HostNameUnavailable>()>;

// Valid UTF-8 without a code point below 32 or from 127 to 159: the rule for the host name and
// for the server name the client listeners are given.
bool is_printable_name(std::string_view name);

// gethostname(2), cut at the first NUL within 256 bytes, when it is usable.
[[nodiscard]] std::expected<std::string, HostNameUnavailable> os_host_name();

}  // namespace korvane::runtime_bootstrap::startup_steps
