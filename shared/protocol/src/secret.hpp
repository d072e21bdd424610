#pragma once
// SecretBytes: a password, key, cookie or other secret. It owns its buffer and overwrites it
// with zeros (OPENSSL_cleanse) before giving it back: when it is destroyed, assigned over or
// moved from, no copy of the bytes is left behind in freed memory. Its printed and formatted
// forms are always "[REDACTED]", so no log line can show the value; code that really needs the
// bytes calls expose(). Any code may hold one; copies are deep and each wipes its own buffer.

#include <cstddef>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bytes.hpp"

namespace korvane::protocol {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// The bytes of a secret, valid while the SecretBytes it came from lives unchanged.
class ExposedSecret {
 public:
  std::string_view view() const { return text_; }
  const char* data() const { return text_.data(); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  // A plain copy, which nothing wipes: only for a library that takes nothing else.
  std::string to_string() const { return std::string(text_); }

  friend bool operator==(const ExposedSecret& a, std::string_view b) { return a.text_ == b; }

 private:
  friend class SecretBytes;
  explicit ExposedSecret(std::string_view text) : text_(text) {}
  std::string_view text_;
};

class SecretBytes {
 public:
  SecretBytes() noexcept = default;
  // A copy of the bytes in a buffer of its own.
  explicit SecretBytes(std::string_view bytes);
  // The same; the Bytes given keep their bytes (take_from wipes a received field).
  explicit SecretBytes(const Bytes& bytes) : SecretBytes(bytes.view()) {}

  // A secret of `size` bytes that fill(std::span<char>) writes straight into the secret's own
  // buffer, so that the bytes never sit anywhere else.
  template <class Fill>
  static SecretBytes build(std::size_t size, Fill&& fill) {
    SecretBytes secret;
    secret.allocate(size);
    fill(std::span<char>(secret.data_.get(), size));
    return secret;
  }

  // Copies a field of a received payload and then overwrites the field with zeros where it was
  // received, so the receive buffer no longer holds the secret. Every other slice of that
  // buffer sees the zeros too: a decoder copies whatever else it keeps of the payload first.
  static SecretBytes take_from(const Bytes& field);
  // The same for a text read into a string, which is left holding zeros.
  static SecretBytes take_from(std::string& text);

  SecretBytes(const SecretBytes& other);
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  ExposedSecret expose() const { return ExposedSecret(std::string_view(data_.get(), size_)); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return a.expose().view() == b.expose().view();
  }
  friend std::ostream& operator<<(std::ostream& out, const SecretBytes&) {
    return out << kRedacted;
  }

 private:
  void allocate(std::size_t size);
  // Wipes and frees the buffer; the secret is empty afterwards.
  void release() noexcept;

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

}  // namespace korvane::protocol

template <>
struct fmt::formatter<korvane::protocol::SecretBytes> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const korvane::protocol::SecretBytes&, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(korvane::protocol::kRedacted, ctx);
  }
};
