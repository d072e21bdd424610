#include "shares/repository/share_values.hpp"

#include <chrono>
#include <limits>

#include "messages/shares/share_text.hpp"

namespace korvane::shares {

std::array<std::uint8_t, 16> encode_session_instance(const SessionId& id) {
  std::array<std::uint8_t, 16> bytes{};
  const std::uint64_t words[2] = {id.high(), id.low()};
  for (std::size_t word = 0; word < 2; ++word) {
    for (std::size_t i = 0; i < 8; ++i) bytes[word * 8 + i] = static_cast<std::uint8_t>(words[word] >> (8 * i));
  }
  return bytes;
}

std::optional<SessionId> decode_session_instance(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 16) return std::nullopt;
  SessionId id;
  // Each stored word is little-endian; the id keeps its words big-endian.
  for (std::size_t word = 0; word < 2; ++word) {
    for (std::size_t i = 0; i < 8; ++i) id.bytes[word * 8 + i] = bytes[word * 8 + 7 - i];
  }
  return id;
}

std::array<std::uint8_t, 8> encode_session_generation(std::uint64_t generation) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(generation >> (8 * (7 - i)));
  return bytes;
}

std::optional<std::uint64_t> decode_session_generation(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 8) return std::nullopt;
  std::uint64_t generation = 0;
  for (auto byte : bytes) generation = (generation << 8) | byte;
  return generation;
}

std::int64_t share_filename_hash(std::string_view name) {
  return static_cast<std::int64_t>(protocol::hash_file_name(name));
}

std::int64_t share_now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t millis = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(seconds.count()), std::int64_t{1000}, &millis) ||
      __builtin_add_overflow(millis, static_cast<std::int64_t>(nanos / 1000000), &millis)) {
    return kMax;
  }
  return millis;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

std::uint64_t saturating_offset(std::uint64_t count, std::int64_t delta) {
  if (delta >= 0) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(count, static_cast<std::uint64_t>(delta), &sum)) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    return sum;
  }
  auto magnitude = static_cast<std::uint64_t>(-(delta + 1)) + 1;
  return magnitude > count ? 0 : count - magnitude;
}

}  // namespace korvane::shares
