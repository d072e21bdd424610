#include "commands/linked/millis_clock.hpp"

namespace korvane::linked_commands {

namespace {

const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::now();

}  // namespace

std::uint32_t millis_reading(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
  const auto reading = static_cast<std::uint32_t>(static_cast<std::uint64_t>(elapsed));
  return reading == 0 ? 1 : reading;
}

std::uint32_t millis_clock() { return millis_reading(kStart, std::chrono::steady_clock::now()); }

std::int32_t round_trip_millis(std::uint32_t sent_time, std::uint32_t now) {
  return static_cast<std::int32_t>(now - sent_time);
}

}  // namespace korvane::linked_commands
