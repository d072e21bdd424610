#pragma once
// The identifiers of the session registry: a session's 16-byte id, the handle that names one
// registry entry (id plus the entry's generation) and their text forms. Plain values.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane::session_registry {

struct SessionId {
  std::array<std::uint8_t, 16> bytes{};

  // The two big-endian 64-bit words the id is compared and hashed as.
  std::uint64_t high() const;
  std::uint64_t low() const;

  friend auto operator<=>(const SessionId&, const SessionId&) = default;
  friend bool operator==(const SessionId&, const SessionId&) = default;
};

// Lower-case hyphenated UUID form, 36 characters.
std::string session_id_text(const SessionId& id);
// "SessionId([1, 2, ...])": the 16 byte values in decimal.
std::string session_id_debug(const SessionId& id);

struct SessionHandle {
  SessionId id;
  std::uint64_t generation = 0;

  friend auto operator<=>(const SessionHandle&, const SessionHandle&) = default;
  friend bool operator==(const SessionHandle&, const SessionHandle&) = default;
};

struct SessionIdHash {
  std::size_t operator()(const SessionId& id) const noexcept;
};

struct SessionHandleHash {
  std::size_t operator()(const SessionHandle& handle) const noexcept;
};

}  // namespace korvane::session_registry
