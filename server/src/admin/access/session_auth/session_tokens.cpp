#include "admin/access/session_auth/session_tokens.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "digest.hpp"
#include "hex_digits.hpp"
#include "hex_text.hpp"

namespace korvane::admin_session_auth {

std::optional<Token> draw_token() {
  Token token{};
  if (RAND_priv_bytes(token.data(), static_cast<int>(token.size())) != 1) return std::nullopt;
  return token;
}

std::string encode_token_hex(const Token& token) { return encoding::encode_hex_lower(token); }

std::optional<Token> decode_token_hex(std::string_view text) {
  Token token{};
  if (text.size() != token.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const int high = encoding::hex_digit_value(text[2 * i]);
    const int low = encoding::hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    token[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return token;
}

Digest sha256(std::span<const std::uint8_t> bytes) {
  return encoding::sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
Digest sha256(std::string_view text) { return encoding::sha256(text); }

bool same_secret(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace korvane::admin_session_auth
