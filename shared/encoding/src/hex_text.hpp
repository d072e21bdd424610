#pragma once
// Lower-case hexadecimal text of bytes (digests, fingerprints, proofs, ids). Pure; any code may
// call it.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvane::encoding {

// Two digits per byte, high nibble first, from "0123456789abcdef" ("0a", never "a").
std::string encode_hex_lower(std::span<const std::uint8_t> bytes);
std::string encode_hex_lower(std::string_view bytes);

// The hyphenated lower-case text of a 16-byte id: 8-4-4-4-12 hex digits.
std::string format_hyphenated_uuid(std::span<const std::uint8_t, 16> bytes);

// The same text held in place, without an allocation: list rows hold one each, by the hundred a
// page. Empty until made from an id.
class HyphenatedUuidText {
 public:
  static constexpr std::size_t kSize = 36;

  HyphenatedUuidText() = default;
  explicit HyphenatedUuidText(std::span<const std::uint8_t, 16> bytes);

  [[nodiscard]] std::string_view view() const { return std::string_view(chars_.data(), size_); }
  operator std::string_view() const { return view(); }

  friend bool operator==(const HyphenatedUuidText&, const HyphenatedUuidText&) = default;
  friend bool operator==(const HyphenatedUuidText& text, std::string_view other) { return text.view() == other; }

 private:
  std::array<char, kSize> chars_{};
  std::uint8_t size_ = 0;
};

}  // namespace korvane::encoding
