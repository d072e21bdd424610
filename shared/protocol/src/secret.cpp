#include "secret.hpp"

#include <openssl/crypto.h>

#include <cstring>

namespace korvane::protocol {

SecretBytes::SecretBytes(std::string_view bytes) {
  allocate(bytes.size());
  if (size_ != 0) std::memcpy(data_.get(), bytes.data(), size_);
}

SecretBytes SecretBytes::take_from(const Bytes& field) {
  SecretBytes secret(field.view());
  // Bytes are never made over read-only memory (see bytes.hpp), so the field may be written.
  if (!field.empty()) OPENSSL_cleanse(const_cast<char*>(field.data()), field.size());
  return secret;
}

SecretBytes SecretBytes::take_from(std::string& text) {
  SecretBytes secret(text);
  OPENSSL_cleanse(text.data(), text.size());
  return secret;
}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.expose().view()) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) *this = SecretBytes(other);
  return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_) {
  other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

SecretBytes::~SecretBytes() { release(); }

void SecretBytes::allocate(std::size_t size) {
  release();
  if (size == 0) return;
  data_ = std::make_unique_for_overwrite<char[]>(size);
  size_ = size;
}

void SecretBytes::release() noexcept {
  if (data_) OPENSSL_cleanse(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

}  // namespace korvane::protocol
