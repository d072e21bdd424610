#pragma once
// The canonical form of a share keyword, which the share store uses for its search keywords:
// full-width digits and Latin letters folded to ASCII, a limited character set, ASCII lower
// case. Pure; any caller.

#include <expected>
#include <string>
#include <string_view>

#include "messages/shares/share_tokens.hpp"

namespace korvane::protocol {

// CP932 keyword bytes with every full-width digit and Latin letter (U+FF10-FF19, U+FF21-FF3A,
// U+FF41-FF5A) replaced by its ASCII counterpart. Input that does not decode as strict CP932,
// or holds no such character, comes back unchanged.
std::string fold_fullwidth_keyword(std::string_view keyword);

// The keyword's CP932 bytes with the one-byte letters A to Z lowered. NoShareMeaning for an empty keyword,
// NotCanonicalCp932, or Malformed for a character outside ASCII, CJK punctuation, kana, the
// CJK ideograph blocks, half-width katakana and U+2161.
[[nodiscard]] std::expected<std::string, ShareRefusal> canonicalize_share_keyword(
    std::string_view keyword);

}  // namespace korvane::protocol
