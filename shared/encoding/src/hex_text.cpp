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
  // Written in place: list pages format an id for every row.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize_and_overwrite(36, [&](char* buf, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) buf[at++] = '-';
      buf[at++] = kDigits[bytes[i] >> 4];
      buf[at++] = kDigits[bytes[i] & 0x0F];
    }
    return n;
  });
  return out;
}

}  // namespace korvane::encoding
