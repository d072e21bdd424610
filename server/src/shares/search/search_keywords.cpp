#include "shares/search/search_keywords.hpp"

#include <algorithm>

#include "cp932.hpp"
#include "messages/shares/share_keyword.hpp"

namespace korvane::shares {
namespace {

constexpr std::string_view kEncodeKeywordsStage = "encode-search-keywords";
constexpr std::string_view kCanonicalizeKeywordStage = "canonicalize-share-keyword";
constexpr std::string_view kDecodeKeywordStage = "decode-search-keyword";

ShareError keyword_encoder_error(std::string_view stage) {
  return ShareError::storage(stage, ShareStorageFailure::Transaction);
}

bool in_byte_range(unsigned byte, unsigned low, unsigned high) { return byte >= low && byte <= high; }

// A byte that is a character of its own (not a lead byte with a trail).
bool is_single_byte_keyword_separator(unsigned byte) {
  return in_byte_range(byte, 0x01, 0x2F) || in_byte_range(byte, 0x3A, 0x40) || in_byte_range(byte, 0x5B, 0x60) ||
         byte == 0x7E || in_byte_range(byte, 0xA1, 0xA5);
}

bool is_double_byte_keyword_separator(unsigned lead, unsigned trail) {
  switch (lead) {
    case 0x81:
      return in_byte_range(trail, 0x40, 0x4A) || in_byte_range(trail, 0x4C, 0x51) || trail == 0x58 || trail == 0x59 ||
             in_byte_range(trail, 0x5C, 0xFC);
    case 0x83:
      return in_byte_range(trail, 0x9F, 0xB6);
    case 0x84:
      return in_byte_range(trail, 0x40, 0x60);
    case 0x87:
      return trail == 0x40 || trail == 0x82 || trail == 0x8A || trail == 0x9C;
    default:
      return false;
  }
}

}  // namespace

std::expected<void, ShareError> canonicalize_share_keyword(std::string_view piece, std::size_t adjacent_width,
                                                           std::vector<std::string>& keywords) {
  if (piece.empty()) return {};
  if (piece.size() < 2 && adjacent_width != 2) return {};
  const std::string folded = protocol::fold_fullwidth_keyword(piece);
  auto canonical = protocol::canonicalize_share_keyword(folded);
  if (!canonical) {
    if (canonical.error() == protocol::ShareRefusal::Malformed) return {};
    return std::unexpected(keyword_encoder_error(kCanonicalizeKeywordStage));
  }
  if (std::find(keywords.begin(), keywords.end(), *canonical) == keywords.end()) keywords.push_back(std::move(*canonical));
  return {};
}

std::expected<std::vector<std::string>, ShareError> encode_search_keywords(std::string_view word) {
  auto bytes = encoding::encode_cp932_text(word);
  if (!bytes) return std::unexpected(keyword_encoder_error(kEncodeKeywordsStage));
  const std::string_view text = *bytes;
  std::vector<std::string> keywords;
  std::size_t start = 0;
  std::size_t previous_width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    std::size_t width = 1;
    bool separator = false;
    if (encoding::is_cp932_lead_byte(byte) && pos + 1 < text.size()) {
      width = 2;
      separator = is_double_byte_keyword_separator(byte, static_cast<unsigned char>(text[pos + 1]));
    } else {
      separator = is_single_byte_keyword_separator(byte);
    }
    if (separator) {
      auto kept = canonicalize_share_keyword(text.substr(start, pos - start), std::max(previous_width, width), keywords);
      if (!kept) return std::unexpected(kept.error());
      start = pos + width;
      previous_width = width;
    }
    pos += width;
  }
  auto kept = canonicalize_share_keyword(text.substr(start), previous_width, keywords);
  if (!kept) return std::unexpected(kept.error());
  return decode_search_keywords(keywords);
}

std::expected<std::vector<std::string>, ShareError> decode_search_keywords(std::span<const std::string> keywords) {
  std::vector<std::string> texts;
  texts.reserve(keywords.size());
  for (const auto& keyword : keywords) {
    auto decoded = encoding::decode_cp932_text(keyword);
    if (!decoded) return std::unexpected(keyword_encoder_error(kDecodeKeywordStage));
    texts.push_back(std::move(*decoded));
  }
  return texts;
}

}  // namespace korvane::shares
