#include "base/security/credential_form.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <span>
#include <string>

#include "hex_text.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::security {
namespace {

constexpr std::string_view kSlavanapPrefix = "pass-";
constexpr std::size_t kMinSlavanapLength = 15;
// Decimal digits of the last digest are moved up by this much, onto "g" to "p".
constexpr char kSlavanapDigitShift = 0x37;

// Zeroes a text that held password-derived bytes before its memory is given back.
class CleansedText {
 public:
  CleansedText() = default;
  CleansedText(const CleansedText&) = delete;
  CleansedText& operator=(const CleansedText&) = delete;
  ~CleansedText() { OPENSSL_cleanse(text.data(), text.size()); }

  std::string text;
};

// Lower-case hex MD5 of the bytes. MD5 of bytes in memory fails only when OpenSSL cannot load
// its default provider; no credential can be formed then, and a wrong one would be worse.
void md5_hex_lower(std::string_view bytes, CleansedText& out) {
  std::array<unsigned char, 16> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 ||
      length != digest.size()) {
    std::abort();
  }
  out.text =
      encoding::encode_hex_lower(std::span<const std::uint8_t>(digest.data(), digest.size()));
  OPENSSL_cleanse(digest.data(), digest.size());
}

void hash_with_prefix(std::string_view tail, CleansedText& out) {
  CleansedText input;
  input.text.reserve(kSlavanapPrefix.size() + tail.size());
  input.text.append(kSlavanapPrefix);
  input.text.append(tail);
  md5_hex_lower(input.text, out);
}

}  // namespace

protocol::SecretBytes slavanap_encode_password(std::string_view password) {
  CleansedText d1;
  md5_hex_lower(password, d1);
  const std::size_t n = kMinSlavanapLength + static_cast<std::size_t>((d1.text[0] ^ 0x0A) % 10);
  CleansedText d2;
  hash_with_prefix(d1.text, d2);
  for (char& c : d2.text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  CleansedText d3;
  hash_with_prefix(std::string_view(d2.text).substr(0, n), d3);
  // The form is written straight into the secret's own buffer: no plain copy is left behind.
  return protocol::SecretBytes::build(n, [&](std::span<char> form) {
    for (std::size_t i = 0; i < n; ++i) {
      const char c = d3.text[i];
      form[i] = c >= '0' && c <= '9' ? static_cast<char>(c + kSlavanapDigitShift) : c;
    }
  });
}

protocol::SecretBytes encode_link_password(std::string_view password, bool slavanap) {
  if (slavanap) return slavanap_encode_password(password);
  return protocol::SecretBytes(password);
}

std::expected<bool, db::StoreError> is_slavanap_empty_password_hash(std::string_view stored_hash,
                                                                    bool slavanap_encoded) {
  if (!slavanap_encoded) return false;
  return verify_password_hash(stored_hash, slavanap_encode_password(std::string_view()));
}

}  // namespace korvane::security
