#include "messages/shares/share_keyword.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "cp932.hpp"
#include "messages/shares/share_text.hpp"
#include "utf8.hpp"

namespace korvane::protocol {
namespace {

// The characters a keyword may hold, as inclusive code point ranges.
constexpr std::array<std::pair<char32_t, char32_t>, 8> kKeywordRanges = {{
    {0x0000, 0x007F},  // ASCII
    {0x2161, 0x2161},  // Roman numeral two
    {0x3000, 0x303F},  // CJK symbols and punctuation
    {0x3040, 0x30FF},  // hiragana and katakana
    {0x3400, 0x4DBF},  // CJK extension A
    {0x4E00, 0x9FFF},  // CJK unified ideographs
    {0xF900, 0xFAFF},  // CJK compatibility ideographs
    {0xFF61, 0xFF9F},  // half-width katakana
}};

bool is_keyword_character(char32_t cp) {
  for (const auto& [low, high] : kKeywordRanges) {
    if (cp >= low && cp <= high) return true;
  }
  return false;
}

}  // namespace

std::string fold_fullwidth_keyword(std::string_view keyword) {
  const auto text = encoding::decode_cp932_text(keyword);
  if (!text) return std::string(keyword);
  const std::string folded = fold_fullwidth_alphanumerics(*text);
  if (folded == *text) return std::string(keyword);
  auto encoded = encoding::encode_cp932_text(folded);
  if (!encoded) return std::string(keyword);
  return std::move(*encoded);
}

std::expected<std::string, ShareRefusal> canonicalize_share_keyword(std::string_view keyword) {
  if (keyword.empty()) return std::unexpected(ShareRefusal::NoShareMeaning);
  const auto text = encoding::decode_canonical_cp932(keyword);
  if (!text) return std::unexpected(ShareRefusal::NotCanonicalCp932);
  for (std::size_t pos = 0; pos < text->size();) {
    const std::int32_t cp = encoding::next_code_point(*text, pos);
    if (cp == encoding::kInvalidUtf8 || !is_keyword_character(static_cast<char32_t>(cp))) {
      return std::unexpected(ShareRefusal::Malformed);
    }
  }
  // Only one-byte characters are lowered: a trail byte in 0x41-0x5A belongs to a two-byte
  // character (0x8341 is a katakana letter), and lowering it would make another character.
  std::string key(keyword);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto byte = static_cast<unsigned char>(key[i]);
    if (encoding::is_cp932_lead_byte(byte)) {
      ++i;
    } else if (byte >= 'A' && byte <= 'Z') {
      key[i] = static_cast<char>(byte - 'A' + 'a');
    }
  }
  return key;
}

}  // namespace korvane::protocol
