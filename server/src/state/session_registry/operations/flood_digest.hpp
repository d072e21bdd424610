#pragma once
// The digest by which the chat flood history recognises a repeated line without keeping the
// line: SipHash-2-4 with a 128-bit result, keyed once per process from the system's random
// source, so nobody outside can pick two texts that count as one.

#include <array>
#include <cstdint>
#include <string_view>

namespace korvane::session_registry {

using FloodDigest = std::array<std::uint64_t, 2>;

// SipHash-2-4 of the text under the 128-bit key, with the 128-bit result.
FloodDigest siphash_128(const std::array<std::uint64_t, 2>& key, std::string_view text);

// The digest under this process's key.
FloodDigest flood_digest(std::string_view text);

}  // namespace korvane::session_registry
