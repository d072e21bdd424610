#pragma once
// The identifiers of the session registry: a session's 16-byte id, the handle that names one
// registry entry (id plus the entry's generation) and their text forms. Plain values.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace korvane::session_registry {

struct SessionId {
  std::array<std::uint8_t, 16> bytes{};

  // The two big-endian 64-bit words the id is compared and hashed as.
  std::uint64_t high() const;
  std::uint64_t low() const;

  friend auto operator<=>(const SessionId&, const SessionId&) = default;
  // As two 8-byte words: the defaulted form calls memcmp, which shows in walks that compare
  // every member of a large channel.
  friend bool operator==(const SessionId& a, const SessionId& b) {
    std::array<std::uint64_t, 2> left;
    std::array<std::uint64_t, 2> right;
    std::memcpy(left.data(), a.bytes.data(), sizeof left);
    std::memcpy(right.data(), b.bytes.data(), sizeof right);
    return left[0] == right[0] && left[1] == right[1];
  }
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
