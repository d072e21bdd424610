#include "base/security/cryptid_transform.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <expected>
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

// Padded Base64, written straight into the secret: each group of up to three bytes goes through
// a small buffer that takes EVP_EncodeBlock's closing NUL and is wiped afterwards.
protocol::SecretBytes base64(std::string_view bytes) {
  const std::size_t groups = (bytes.size() + 2) / 3;
  return protocol::SecretBytes::build(4 * groups, [&](std::span<char> out) {
    std::array<unsigned char, 5> quantum{};
    for (std::size_t g = 0; g < groups; ++g) {
      const std::size_t length = std::min<std::size_t>(3, bytes.size() - 3 * g);
      EVP_EncodeBlock(quantum.data(), reinterpret_cast<const unsigned char*>(bytes.data() + 3 * g),
                      static_cast<int>(length));
      std::copy_n(quantum.begin(), 4, out.begin() + static_cast<std::ptrdiff_t>(4 * g));
    }
    OPENSSL_cleanse(quantum.data(), quantum.size());
  });
}

// The CP932 bytes of a text as a secret; none when the text has no CP932 form. The encoder
// writes into a secret as long as the text (no character is longer in CP932), which is copied
// to one of the exact length; both are wiped when released.
std::optional<protocol::SecretBytes> secret_cp932(std::string_view text) {
  std::expected<std::size_t, encoding::Cp932Error> written = 0;
  const auto scratch = protocol::SecretBytes::build(
      text.size(), [&](std::span<char> out) { written = encoding::encode_cp932_into(text, out); });
  if (!written) return std::nullopt;
  return protocol::SecretBytes(scratch.expose().view().substr(0, *written));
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
  OPENSSL_cleanse(l.data(), l.size() * sizeof(std::uint32_t));
}

Rc6::~Rc6() { OPENSSL_cleanse(round_keys_.data(), sizeof round_keys_); }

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

std::optional<protocol::SecretBytes> apply_cryptid_transform(std::string_view text,
                                                             std::string_view key_text) {
  const auto key_bytes = secret_cp932(key_text);
  if (!key_bytes) return std::nullopt;
  const auto plain = secret_cp932(text);
  if (!plain) return std::nullopt;

  std::array<std::uint8_t, SHA_DIGEST_LENGTH> digest{};
  unsigned int digest_length = 0;
  const bool hashed = EVP_Digest(key_bytes->expose().data(), key_bytes->size(), digest.data(),
                                 &digest_length, EVP_sha1(), nullptr) == 1;
  if (!hashed) {
    OPENSSL_cleanse(digest.data(), digest.size());
    return std::nullopt;
  }
  const Rc6 cipher(digest);
  OPENSSL_cleanse(digest.data(), digest.size());

  // CFB-8: the register starts as the encryption of the zero block and takes in each
  // ciphertext byte at its end.
  Rc6::Block shift_register = cipher.encrypt(Rc6::Block{});
  const std::string_view in = plain->expose().view();
  const auto output = protocol::SecretBytes::build(in.size(), [&](std::span<char> out) {
    for (std::size_t i = 0; i < in.size(); ++i) {
      Rc6::Block keystream = cipher.encrypt(shift_register);
      const auto c = static_cast<std::uint8_t>(static_cast<std::uint8_t>(in[i]) ^ keystream[0]);
      OPENSSL_cleanse(keystream.data(), keystream.size());
      out[i] = static_cast<char>(c);
      std::copy(shift_register.begin() + 1, shift_register.end(), shift_register.begin());
      shift_register.back() = c;
    }
  });
  OPENSSL_cleanse(shift_register.data(), shift_register.size());
  return base64(output.expose().view());
}

}  // namespace korvane::security
