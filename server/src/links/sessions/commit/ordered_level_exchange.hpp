#pragma once
// The levels of a link's initial exchange in the network's order. Once this server committed
// the state of a peer that reads orders (korvane-order1), it sends that peer the account update
// (8020) of each registered account whose level an ordered change set here, with the order the
// store kept for it (korvane-level-order1). The peer weighs each one as it weighs a live level
// change: a later order replaces its level, tells the account's sessions and goes on along the
// chain; an earlier one changes nothing. Both sides do the same, so a split that heals, or a
// server that restarted, ends with the later level on both sides. A peer that reads no orders
// gets nothing more than the exchange it always had.

#include <string>

#include "links/runtime/link_runtime.hpp"
#include "links/transport/compressed_link_frames.hpp"
#include "rt/awaitable.hpp"

namespace korvane::server_link {

// Sends the peer of `generation` the ordered levels; a read or an encoding that fails is
// reported through `log` and leaves the link as it is.
rt::Awaitable<void> send_ordered_levels(LinkRuntime& runtime, LinkGeneration generation,
                                        const server_link_transport::LinkLogSink& log);

}  // namespace korvane::server_link
