#pragma once
// The steps between a link's registration and its initial synchronisation that both the dialing
// and the accepting side take: the session's text mode and dialect, its claim (the control's
// write guard) with the move to the initial synchronisation, and the undoing of a link that
// failed before it was published. Each looks the session up by name and generation, so a newer
// attempt's session is never touched.

#include <cstdint>
#include <string>
#include <string_view>

#include "links/runtime/link_runtime.hpp"
#include "links/runtime/link_state.hpp"
#include "rt/awaitable.hpp"

namespace korvane::server_link {

// On the locked state: false when no session of the generation is there.
bool set_session_text_mode(LinkState& state, const std::string& link_name, LinkGeneration generation,
                           std::uint8_t text_mode);
// The peer's kind.
bool set_session_dialect(LinkState& state, const std::string& link_name, LinkGeneration generation,
                         std::uint8_t dialect);
// Whether the peer's handshake extra text announces the change order's marker: it reads every
// change's order.
bool set_session_change_order(LinkState& state, const std::string& link_name, LinkGeneration generation,
                              std::string_view peer_extra);

// Under the link-state lock: the session of the generation, still registered, claimed and moved
// to its initial synchronisation. False when it is gone, newer or further along.
rt::Awaitable<bool> start_session_initial_sync(LinkRuntime& runtime, const std::string& link_name,
                                               LinkGeneration generation);

// Under the link-state lock: the session of the generation, unless already displaced, is
// disconnected. Nothing when it is gone or newer.
rt::Awaitable<void> refresh_link_sessions(LinkRuntime& runtime, const std::string& link_name,
                                          LinkGeneration generation);

}  // namespace korvane::server_link
