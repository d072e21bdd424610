#include "base/security/sealed_text.hpp"

#include "base/security/sealed_value.hpp"
#include "base64.hpp"

namespace korvane::security {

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

std::expected<std::string, db::StoreError> seal_base64(const ApplicationKey& key,
                                                       std::string_view plaintext) {
  auto sealed = seal_with_application_key(key, plaintext);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  const auto& bytes = sealed->bytes();
  return encoding::encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::expected<protocol::SecretBytes, UnsealError> unseal_base64(const ApplicationKey& key,
                                                                std::string_view text) {
  auto bytes = encoding::decode_base64(text);
  if (!bytes) return std::unexpected(UnsealError::InvalidBase64);
  if (bytes->size() < kSealedNonceBytes) return std::unexpected(UnsealError::TooShort);
  auto opened = open_with_application_key(
      key, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!opened) return std::unexpected(UnsealError::NotAuthentic);
  return std::move(*opened);
}

}  // namespace korvane::security
