#pragma once
// The search keyword encoder: splits one word of a FILENAME CONTAINS or EXCLUDES clause into the
// keywords that a search matches, the way Napster clients split file names (on ASCII
// punctuation, half-width katakana punctuation and a set of double-byte CP932 symbols), each
// canonicalised (full-width Latin letters and digits folded to ASCII, ASCII letters lowered) and
// checked against the characters searches support. It works on the word's CP932 bytes, because
// the separators are CP932 byte sequences. Pure.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shares/repository/share_error.hpp"

namespace korvane::shares {

// The distinct keywords of the word, in the order they appear, as UTF-8 text; possibly empty.
// Fails (Storage, Transaction) with "encode-search-keywords" when the word has no CP932 form,
// "canonicalize-share-keyword" when a piece is not canonical CP932, and "decode-search-keyword".
// Records nothing in any health cell.
[[nodiscard]] std::expected<std::vector<std::string>, ShareError> encode_search_keywords(std::string_view word);

// Each keyword's CP932 bytes decoded strictly into text, in order. Fails (Storage, Transaction)
// with "decode-search-keyword" at the first keyword that is not valid CP932; records nothing.
[[nodiscard]] std::expected<std::vector<std::string>, ShareError> decode_search_keywords(
    std::span<const std::string> keywords);

// One piece of CP932 bytes between separators. `adjacent_width` is the wider of the separators on
// either side (0 at the ends of the word). A piece shorter than two bytes is dropped unless it is
// one byte touching a double-byte separator; a piece with a character searches do not support is
// dropped; a piece already in the list is dropped. Otherwise its canonical bytes are appended.
// Fails with "canonicalize-share-keyword" when the piece is not canonical CP932.
[[nodiscard]] std::expected<void, ShareError> canonicalize_share_keyword(std::string_view piece,
                                                                        std::size_t adjacent_width,
                                                                        std::vector<std::string>& keywords);

}  // namespace korvane::shares
