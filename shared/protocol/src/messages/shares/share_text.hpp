#pragma once
// Text helpers of the share database and share search: the file-name hash stored beside each
// share row, and the fold of full-width digits and Latin letters to ASCII. Pure.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::protocol {

// FNV-1a 64 over the bytes.
std::uint64_t hash_file_name(std::string_view bytes);

// UTF-8 text with U+FF10-FF19, U+FF21-FF3A and U+FF41-FF5A replaced by their ASCII
// counterparts; every other character, and any ill-formed byte, is kept.
std::string fold_fullwidth_alphanumerics(std::string_view text);

}  // namespace korvane::protocol
