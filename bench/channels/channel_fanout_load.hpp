#pragma once
// The channel fan-out under load, through the real binary: channels of many members in which
// several members speak at once (see channel_fanout_load.cpp for the cases and the figures).

#include <cstddef>

namespace korvane::bench_support {

// Measures every case `rounds` times, each round for `seconds` with the server on every
// processor this program may use and for as long on one of them, and prints the table. False
// when a case could not be set up or a member missed a text or read one out of its order.
bool run_channel_fanout_load(std::size_t rounds, double seconds);

}  // namespace korvane::bench_support
