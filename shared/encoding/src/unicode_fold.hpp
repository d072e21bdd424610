#pragma once
// Unicode text folds: trimming Unicode white space and the full lower-case mapping of a text.
// Pure; ban targets, ban-list filters, mail addresses and message recipients go through them.

#include <string>
#include <string_view>

namespace korvane::encoding {

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_space(std::string_view text);

// The full Unicode lower-case mapping of the whole text, context rules included: a capital
// sigma at the end of a word becomes the final sigma, U+0130 becomes "i" + U+0307. Unlike the
// name key fold this is not per character. Ill-formed UTF-8 is copied through unchanged.
std::string lowercase_full(std::string_view text);

}  // namespace korvane::encoding
