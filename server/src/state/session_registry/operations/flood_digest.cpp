#include "state/session_registry/operations/flood_digest.hpp"

#include <random>

#include <openssl/rand.h>

#include "sip_hash.hpp"

namespace korvane::session_registry {
namespace {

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
  auto s = protocol::SipHashState::keyed(key);
  s.v1 ^= 0xee;  // the 128-bit result
  s.absorb_text<2>(text);
  s.v2 ^= 0xee;
  const std::uint64_t first_half = s.squeeze<4>();
  s.v1 ^= 0xdd;
  const std::uint64_t second_half = s.squeeze<4>();
  return {first_half, second_half};
}

FloodDigest flood_digest(std::string_view text) {
  static const std::array<std::uint64_t, 2> key = process_key();
  return siphash_128(key, text);
}

}  // namespace korvane::session_registry
