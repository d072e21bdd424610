#include "hex_text.hpp"

#include <cstring>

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

namespace {

// The two lower-case digits of every byte value, so that a byte costs one look-up.
constexpr std::array<std::array<char, 2>, 256> kDigitPairs = [] {
  constexpr char kDigits[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {kDigits[i >> 4], kDigits[i & 0x0F]};
  return pairs;
}();

}  // namespace

HyphenatedUuidText::HyphenatedUuidText(std::span<const std::uint8_t, 16> bytes) : size_(kSize) {
  // Where each byte's two digits go: 8-4-4-4-12.
  static constexpr std::array<std::uint8_t, 16> kAt = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  for (const std::size_t hyphen : {8, 13, 18, 23}) chars_[hyphen] = '-';
  for (std::size_t i = 0; i < bytes.size(); ++i) std::memcpy(chars_.data() + kAt[i], kDigitPairs[bytes[i]].data(), 2);
}

}  // namespace korvane::encoding
