#include "digest.hpp"

#include <algorithm>
#include <cstdlib>

#include <openssl/evp.h>

namespace korvane::encoding {

Digest sha256(std::string_view bytes) {
  Digest digest{};
  unsigned int length = 0;
  // SHA-256 of in-memory bytes fails only when OpenSSL cannot allocate or load its default
  // provider; no digest can be reported then, and carrying on with a wrong one would be worse.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    std::abort();
  }
  return digest;
}

Digest hash_digest_pair(const Digest& left, const Digest& right) {
  std::array<char, 64> joined{};
  std::copy(left.begin(), left.end(), joined.begin());
  std::copy(right.begin(), right.end(), joined.begin() + 32);
  return sha256(std::string_view(joined.data(), joined.size()));
}

}  // namespace korvane::encoding
