#include "app/import/facenap/keyed_hash.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <random>

namespace korvane::facenap {

KeyedHash::KeyedHash() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  std::memcpy(key_.data(), bytes.data(), bytes.size());
  OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace korvane::facenap
