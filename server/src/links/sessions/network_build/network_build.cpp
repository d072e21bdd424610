#include "links/sessions/network_build/network_build.hpp"

#include <fmt/format.h>

#include "links/transport/link_handshake.hpp"

namespace korvane::server_link {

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

std::string unsupported_network_build_line(std::string_view host, std::uint16_t port, std::string_view build_text) {
  return fmt::format("KORVANE_SERVER_LINK_REJECTED error_id=unsupported-network-build host={} port={} network_build={}\n",
                     host, port, server_link_transport::link_log_text(build_text));
}

}  // namespace korvane::server_link
