#pragma once
// The millisecond clock of server pings: the milliseconds since an instant taken once per
// process, truncated to 32 bits, with 0 read as 1 so that a sent time is never 0. A round trip
// is the signed 32-bit difference of two readings.

#include <chrono>
#include <cstdint>

namespace korvane::linked_commands {

std::uint32_t millis_clock();

// The reading at an instant of the steady clock (the start instant being given).
std::uint32_t millis_reading(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

// The round trip from a sent time to a reading: negative when the reading lies before it.
std::int32_t round_trip_millis(std::uint32_t sent_time, std::uint32_t now);

}  // namespace korvane::linked_commands
