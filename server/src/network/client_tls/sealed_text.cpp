#include "network/client_tls/sealed_text.hpp"

#include <openssl/evp.h>

#include "base/security/sealed_value.hpp"

namespace korvane::open_nap_tls {

namespace {

bool base64_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string_view to_string(UnsealError error) {
  switch (error) {
    case UnsealError::InvalidBase64:
      return "the sealed value is not valid Base64";
    case UnsealError::TooShort:
      return "the sealed value is too short";
    case UnsealError::NotAuthentic:
      return "the sealed value does not open under the application key";
  }
  return "the sealed value cannot be opened";
}

std::string encode_base64(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::expected<std::string, UnsealError> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(UnsealError::InvalidBase64);
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!base64_alphabet(text[i])) return std::unexpected(UnsealError::InvalidBase64);
  }
  std::string bytes(text.size() / 4 * 3, '\0');
  if (text.empty()) return bytes;
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0 || static_cast<std::size_t>(written) != bytes.size()) return std::unexpected(UnsealError::InvalidBase64);
  bytes.resize(bytes.size() - padding);
  // Canonical only: re-encoding gives the same text (no stray bits in the last quantum).
  if (encode_base64(bytes) != text) return std::unexpected(UnsealError::InvalidBase64);
  return bytes;
}

std::expected<std::string, db::StoreError> seal_base64(const security::ApplicationKey& key,
                                                       std::string_view plaintext) {
  auto sealed = security::seal_with_application_key(key, plaintext);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  const auto& bytes = sealed->bytes();
  return encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::expected<protocol::SecretBytes, UnsealError> unseal_base64(const security::ApplicationKey& key,
                                                                std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() < security::kSealedNonceBytes) return std::unexpected(UnsealError::TooShort);
  auto opened = security::open_with_application_key(
      key, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!opened) return std::unexpected(UnsealError::NotAuthentic);
  return std::move(*opened);
}

}  // namespace korvane::open_nap_tls
