#include "links/sessions/network_build/network_build.hpp"

#include <fmt/format.h>

namespace korvane::link_sessions {

NetworkBuild parse_network_build(std::string_view text) {
  if (text == "18") return NetworkBuild::Build18;
  if (text == "19") return NetworkBuild::Build19;
  return NetworkBuild::Unsupported;
}

std::string_view network_build_text(NetworkBuild build) {
  switch (build) {
    case NetworkBuild::Build18: return "18";
    case NetworkBuild::Build19: return "19";
    case NetworkBuild::Unsupported: break;
  }
  return {};
}

namespace {

// The text with C0 controls, DEL and the C1 controls (U+0080 to U+009F, two bytes in UTF-8)
// replaced by one space each; other bytes are kept as they are.
std::string controls_as_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out.push_back(' ');
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out.push_back(' ');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string unsupported_network_build_line(std::string_view host, std::uint16_t port, std::string_view build_text) {
  return fmt::format("KORVANE_SERVER_LINK_REJECTED error_id=unsupported-network-build host={} port={} network_build={}\n",
                     host, port, controls_as_spaces(build_text));
}

}  // namespace korvane::link_sessions
