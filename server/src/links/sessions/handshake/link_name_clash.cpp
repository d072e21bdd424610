#include "links/sessions/handshake/link_name_clash.hpp"

#include "ascii_case.hpp"
#include "links/transport/link_handshake.hpp"

namespace korvane::server_link {

std::optional<std::string> name_clash_line(const LinkRuntime& runtime, std::string_view peer_name,
                                           std::string_view peer_address) {
  if (!runtime.identity() || peer_name.empty()) return std::nullopt;
  const std::string own = runtime.identity()->texts().server_name;
  if (!encoding::equal_ignoring_ascii_case(own, peer_name)) return std::nullopt;
  return "KORVANE_SERVER_LINK_NAME_CLASH name=" + server_link_transport::link_log_text(encoding::ascii_lowercase(own)) +
         " ip=" + server_link_transport::link_log_text(peer_address);
}

void note_name_clash(const LinkRuntime& runtime, LinkState& state, std::string_view host, bool clash) {
  std::string key = encoding::ascii_lowercase(host);
  if (!clash) {
    state.name_clash_hosts.erase(key);
  } else if (runtime.is_configured_host(key)) {
    state.name_clash_hosts.insert(std::move(key));
  }
}

}  // namespace korvane::server_link
