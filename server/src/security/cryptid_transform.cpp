#include "security/cryptid_transform.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "cp932.hpp"

namespace korvane::security {

namespace {

constexpr std::uint32_t kP32 = 0xB7E15163;
constexpr std::uint32_t kQ32 = 0x9E3779B9;

std::uint32_t rotl(std::uint32_t value, std::uint32_t shift) {
  return std::rotl(value, static_cast<int>(shift & 31));
}

std::uint32_t load_le(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
         (std::uint32_t{bytes[3]} << 24);
}

void store_le(std::uint32_t value, std::uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

Rc6::Rc6(std::span<const std::uint8_t> key) {
  const std::size_t words = std::max<std::size_t>(1, (key.size() + 3) / 4);
  std::vector<std::uint32_t> l(words, 0);
  for (std::size_t i = 0; i < key.size(); ++i) l[i / 4] |= std::uint32_t{key[i]} << (8 * (i % 4));

  round_keys_[0] = kP32;
  for (std::size_t i = 1; i < round_keys_.size(); ++i) round_keys_[i] = round_keys_[i - 1] + kQ32;

  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  const std::size_t steps = 3 * std::max(words, round_keys_.size());
  for (std::size_t s = 0; s < steps; ++s) {
    a = round_keys_[i] = rotl(round_keys_[i] + a + b, 3);
    b = l[j] = rotl(l[j] + a + b, a + b);
    i = (i + 1) % round_keys_.size();
    j = (j + 1) % words;
  }
  std::fill(l.begin(), l.end(), 0u);
}

Rc6::Block Rc6::encrypt(const Block& plaintext) const {
  std::uint32_t a = load_le(plaintext.data());
  std::uint32_t b = load_le(plaintext.data() + 4);
  std::uint32_t c = load_le(plaintext.data() + 8);
  std::uint32_t d = load_le(plaintext.data() + 12);
  b += round_keys_[0];
  d += round_keys_[1];
  for (int round = 1; round <= kRounds; ++round) {
    const std::uint32_t t = rotl(b * (2 * b + 1), 5);
    const std::uint32_t u = rotl(d * (2 * d + 1), 5);
    a = rotl(a ^ t, u) + round_keys_[2 * round];
    c = rotl(c ^ u, t) + round_keys_[2 * round + 1];
    const std::uint32_t first = a;
    a = b;
    b = c;
    c = d;
    d = first;
  }
  a += round_keys_[2 * kRounds + 2];
  c += round_keys_[2 * kRounds + 3];
  Block out{};
  store_le(a, out.data());
  store_le(b, out.data() + 4);
  store_le(c, out.data() + 8);
  store_le(d, out.data() + 12);
  return out;
}

std::optional<std::string> apply_cryptid_transform(std::string_view text,
                                                   std::string_view key_text) {
  auto key_bytes = encoding::encode_cp932_text(key_text);
  if (!key_bytes) return std::nullopt;
  auto plain = encoding::encode_cp932_text(text);
  if (!plain) return std::nullopt;

  std::array<std::uint8_t, SHA_DIGEST_LENGTH> digest{};
  unsigned int digest_length = 0;
  const bool hashed = EVP_Digest(key_bytes->data(), key_bytes->size(), digest.data(), &digest_length,
                                 EVP_sha1(), nullptr) == 1;
  OPENSSL_cleanse(key_bytes->data(), key_bytes->size());
  if (!hashed) return std::nullopt;
  const Rc6 cipher(digest);
  OPENSSL_cleanse(digest.data(), digest.size());

  // CFB-8: the register starts as the encryption of the zero block and takes in each
  // ciphertext byte at its end.
  Rc6::Block shift_register = cipher.encrypt(Rc6::Block{});
  std::vector<std::uint8_t> output;
  output.reserve(plain->size());
  for (const char byte : *plain) {
    const std::uint8_t c =
        static_cast<std::uint8_t>(static_cast<std::uint8_t>(byte) ^ cipher.encrypt(shift_register)[0]);
    output.push_back(c);
    std::copy(shift_register.begin() + 1, shift_register.end(), shift_register.begin());
    shift_register.back() = c;
  }
  return base64(output);
}

}  // namespace korvane::security
