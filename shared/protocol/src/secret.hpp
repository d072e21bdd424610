#pragma once
// SecretBytes: a password or other secret carried inside a decoded record. Its printed and
// formatted forms are always "[REDACTED]", so no log line can show the value; code that really
// needs the bytes calls expose().

#include <ostream>
#include <string_view>

#include <fmt/format.h>

#include "bytes.hpp"

namespace korvane::protocol {

inline constexpr std::string_view kRedacted = "[REDACTED]";

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(Bytes bytes) : bytes_(std::move(bytes)) {}

  const Bytes& expose() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return a.bytes_ == b.bytes_;
  }
  friend std::ostream& operator<<(std::ostream& out, const SecretBytes&) {
    return out << kRedacted;
  }

 private:
  Bytes bytes_;
};

}  // namespace korvane::protocol

template <>
struct fmt::formatter<korvane::protocol::SecretBytes> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const korvane::protocol::SecretBytes&, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(korvane::protocol::kRedacted, ctx);
  }
};
