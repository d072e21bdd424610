#include "state/session_registry/operations/flood_digest.hpp"

#include <bit>
#include <random>

#include <openssl/rand.h>

namespace korvane::session_registry {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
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
  void absorb(std::uint64_t word) {
    v3 ^= word;
    round();
    round();
    v0 ^= word;
  }
  std::uint64_t squeeze() {
    for (int i = 0; i < 4; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

std::uint64_t little_endian_word(const unsigned char* bytes, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i) word |= std::uint64_t{bytes[i]} << (8 * i);
  return word;
}

std::array<std::uint64_t, 2> process_key() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Without OpenSSL's generator the key still comes from the system's random device.
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  return {little_endian_word(bytes.data(), 8), little_endian_word(bytes.data() + 8, 8)};
}

}  // namespace

FloodDigest siphash_128(const std::array<std::uint64_t, 2>& key, std::string_view text) {
  SipState s{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL ^ 0xeeULL,
             key[0] ^ 0x6c7967656e657261ULL, key[1] ^ 0x7465646279746573ULL};
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t whole = text.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(little_endian_word(bytes + i, 8));
  const std::uint64_t last = little_endian_word(bytes + whole, text.size() - whole) |
                             (static_cast<std::uint64_t>(text.size() & 0xff) << 56);
  s.absorb(last);
  s.v2 ^= 0xee;
  const std::uint64_t first_half = s.squeeze();
  s.v1 ^= 0xdd;
  const std::uint64_t second_half = s.squeeze();
  return {first_half, second_half};
}

FloodDigest flood_digest(std::string_view text) {
  static const std::array<std::uint64_t, 2> key = process_key();
  return siphash_128(key, text);
}

}  // namespace korvane::session_registry
