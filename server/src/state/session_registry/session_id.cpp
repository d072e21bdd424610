#include "state/session_registry/session_id.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "hex_text.hpp"

namespace korvane::session_registry {
namespace {

std::uint64_t word_at(const std::array<std::uint8_t, 16>& bytes, std::size_t start) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 8; ++i) word = (word << 8) | bytes[start + i];
  return word;
}

std::size_t mix(std::uint64_t a, std::uint64_t b) {
  // splitmix64 finaliser over the two words, so ids that differ in one byte spread well.
  std::uint64_t x = a ^ (b + 0x9E3779B97F4A7C15ULL + (a << 6) + (a >> 2));
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return static_cast<std::size_t>(x ^ (x >> 31));
}

}  // namespace

std::uint64_t SessionId::high() const { return word_at(bytes, 0); }
std::uint64_t SessionId::low() const { return word_at(bytes, 8); }

std::string session_id_text(const SessionId& id) {
  return encoding::format_hyphenated_uuid(id.bytes);
}

std::string session_id_debug(const SessionId& id) {
  return fmt::format("SessionId([{}])", fmt::join(id.bytes, ", "));
}

std::size_t SessionIdHash::operator()(const SessionId& id) const noexcept { return mix(id.high(), id.low()); }

std::size_t SessionHandleHash::operator()(const SessionHandle& handle) const noexcept {
  return mix(mix(handle.id.high(), handle.id.low()), handle.generation);
}

}  // namespace korvane::session_registry
