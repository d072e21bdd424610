#pragma once
// What a test or benchmark that plays a guild peer computes on its own side of the handshake,
// with OpenSSL directly (not the server's code): lower-case hex, a fresh 16-byte nonce, and the
// HMAC-SHA256 proof of a transcript under a key.

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <string>
#include <string_view>

namespace korvane::test_helpers {

inline std::string guild_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

// Empty when the random source fails.
inline std::string guild_peer_nonce() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  return guild_hex(bytes.data(), bytes.size());
}

inline std::string guild_peer_proof(std::string_view key, std::string_view transcript) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(transcript.data()),
       transcript.size(), out.data(), &size);
  return guild_hex(out.data(), size);
}

}  // namespace korvane::test_helpers
