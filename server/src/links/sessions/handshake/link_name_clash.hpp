#pragma once
// The warning for a peer that announces this server's own server name. Two fresh servers on one
// machine both take the machine's host name as their server name; each then finds the other
// under its own name, and neither can list the other apart from itself. Both sides of a
// handshake write it, at every attempt while the names stay the same.

#include <optional>
#include <string>
#include <string_view>

#include "links/runtime/link_runtime.hpp"

namespace korvane::server_link {

// "KORVANE_SERVER_LINK_NAME_CLASH name=<the name, lower-cased> ip=<the peer's address>" when
// `peer_name` equals this server's server name without ASCII case; none otherwise.
std::optional<std::string> name_clash_line(const LinkRuntime& runtime, std::string_view peer_name,
                                           std::string_view peer_address);

// Keeps, for the linked-server row of `host`, whether its handshake just now found the clash,
// so that the row can say so for as long as the names stay the same; called under the link-state
// lock at every handshake that reads the peer's name. Hosts no row names are not kept.
void note_name_clash(const LinkRuntime& runtime, LinkState& state, std::string_view host, bool clash);

}  // namespace korvane::server_link
