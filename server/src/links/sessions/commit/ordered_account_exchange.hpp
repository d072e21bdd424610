#pragma once
// The levels and passwords of a link's initial exchange in the network's order. Once this server
// committed the state of a peer that reads orders (korvane-order1), it sends that peer the
// account update (8020) of each registered account whose level or password an ordered change set
// here, with the orders the store kept for them (korvane-password-held1, korvane-level-order1).
// The peer weighs each part as it weighs a live change of it: a later order replaces its level
// or password, acts on the account's sessions there as a live change does, and goes on along
// the chain; an earlier one changes nothing. Both sides do the same, so a split that heals, or a
// server that restarted, ends with the later level and the later password on both sides. A peer
// that reads no orders gets nothing more than the exchange it always had.

#include <string>

#include "links/runtime/link_runtime.hpp"
#include "links/transport/compressed_link_frames.hpp"
#include "rt/awaitable.hpp"

namespace korvane::server_link {

// Sends the peer of `generation` the ordered accounts; a read or an encoding that fails is
// reported through `log` and leaves the link as it is.
rt::Awaitable<void> send_ordered_accounts(LinkRuntime& runtime, LinkGeneration generation,
                                        const server_link_transport::LinkLogSink& log);

}  // namespace korvane::server_link
