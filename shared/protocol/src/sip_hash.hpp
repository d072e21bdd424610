#pragma once
// The SipHash state under a 128-bit key and its round, for the keyed hashes built on it (each
// chooses its rounds and result width): the texts they hash are chosen by others, and without
// the key nobody can pick texts whose hashes meet. Inline, as the hashed texts are short.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvane::protocol {

struct SipHashState {
  std::uint64_t v0, v1, v2, v3;

  static SipHashState keyed(const std::array<std::uint64_t, 2>& key) {
    return SipHashState{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL, key[0] ^ 0x6c7967656e657261ULL,
                        key[1] ^ 0x7465646279746573ULL};
  }

  [[gnu::always_inline]] void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  // One message word with `Rounds` compression rounds.
  template <int Rounds>
  [[gnu::always_inline]] void absorb(std::uint64_t word) {
    v3 ^= word;
    for (int i = 0; i < Rounds; ++i) round();
    v0 ^= word;
  }

  // Every word of the text, then its last bytes with the length's low byte on top.
  template <int Rounds>
  [[gnu::always_inline]] void absorb_text(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t whole = text.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes + i, sizeof word);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      absorb<Rounds>(word);
    }
    std::uint64_t last = static_cast<std::uint64_t>(text.size() & 0xFF) << 56;
    for (std::size_t i = whole; i < text.size(); ++i) last |= std::uint64_t{bytes[i]} << (8 * (i - whole));
    absorb<Rounds>(last);
  }

  // `Rounds` finalization rounds and the 64 bits they give.
  template <int Rounds>
  [[gnu::always_inline]] std::uint64_t squeeze() {
    for (int i = 0; i < Rounds; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

}  // namespace korvane::protocol
