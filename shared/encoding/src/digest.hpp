#pragma once
// SHA-256 digests and the pair digest that joins two children of the chunk hash tree.
// Pure; any code may call them (hashing large inputs belongs on the blocking pool).

#include <array>
#include <cstdint>
#include <string_view>

namespace korvane::encoding {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes.
Digest sha256(std::string_view bytes);

// SHA-256 of the 64 bytes left || right, with no separator or prefix.
Digest hash_digest_pair(const Digest& left, const Digest& right);

}  // namespace korvane::encoding
