#pragma once
// How a caller's recipient names the session that carries its route, for the operations of this
// module. Called with the link-state lock held; never waits.

#include <cstdint>

#include "links/runtime/link_state.hpp"
#include "links/services/link_service_types.hpp"

namespace korvane::link_services {

// The recipient with generation 0 replaced by the generation of the session that serves its
// route now (left 0 when none does); any other generation is kept as the caller gave it.
LinkRecipient resolve_recipient(server_link::LinkState& state, LinkRecipient recipient);

// The frame along the recipient's route from this server: as it is to the neighbour itself, in
// a relay envelope (8007) to a server behind it; only to a synchronized session of that
// generation. True when queued.
bool send_to_recipient(server_link::LinkState& state, LinkRecipient recipient, std::int32_t own_link_id,
                       server_link::LinkFrame frame);

}  // namespace korvane::link_services
