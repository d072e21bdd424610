#pragma once
// How a frame is judged for a destination peer: whether it carries a ban on an address, which
// only Korvane peers are sent. Pure.

#include "wire_message.hpp"

namespace korvane::server_link_transport {

// Ban and unban frames (612, 614, 8030, 8116, 8117 by their second argument, 8022 by its
// first) whose target's address part is an IP address or network.
bool is_address_ban_frame(const protocol::WireMessage& frame);

}  // namespace korvane::server_link_transport
