#pragma once
// The network build a linking server names in its hello: "18" or "19", byte for byte, and
// nothing else. Only the accepting side reads it; it keeps the code with the link.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::server_link {

enum class NetworkBuild : std::uint8_t { Build18 = 0, Build19 = 1, Unsupported = 2 };

// Exactly the two bytes "18" or "19"; nothing is trimmed or read as a number.
NetworkBuild parse_network_build(std::string_view text);

// "18" or "19" as the link's dialect line shows it; empty for an unsupported build.
std::string_view network_build_text(NetworkBuild build);

// The refusal line of an unsupported build, with every control character of the peer's text
// (below 32, and 127 to 159) shown as a space; it ends with a line feed.
std::string unsupported_network_build_line(std::string_view host, std::uint16_t port, std::string_view build_text);

}  // namespace korvane::server_link
