#include "hex_text.hpp"

namespace korvane::encoding {

std::string encode_hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize_and_overwrite(bytes.size() * 2, [&](char* buf, std::size_t n) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      buf[2 * i] = kDigits[bytes[i] >> 4];
      buf[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return n;
  });
  return out;
}

std::string encode_hex_lower(std::string_view bytes) {
  return encode_hex_lower(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string format_hyphenated_uuid(std::span<const std::uint8_t, 16> bytes) {
  return std::string(HyphenatedUuidText(bytes).view());
}

HyphenatedUuidText::HyphenatedUuidText(std::span<const std::uint8_t, 16> bytes) : size_(kSize) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Where each byte's two digits go: 8-4-4-4-12.
  static constexpr std::array<std::uint8_t, 16> kAt = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  for (const std::size_t hyphen : {8, 13, 18, 23}) chars_[hyphen] = '-';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    chars_[kAt[i]] = kDigits[bytes[i] >> 4];
    chars_[kAt[i] + 1u] = kDigits[bytes[i] & 0x0F];
  }
}

}  // namespace korvane::encoding
