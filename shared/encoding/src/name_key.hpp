#pragma once
// Name keys: the case fold under which user names, nicknames and other identifiers compare
// equal. Pure; any code may call it.

#include <string>
#include <string_view>

namespace korvane::encoding {

// Replaces every character of UTF-8 text by its full, context-free Unicode lower-case
// mapping, one character at a time: U+0130 becomes "i" + U+0307, a final capital sigma becomes
// U+03C3 like any other, and characters without a mapping are kept. Nothing is normalised or
// removed, so the result may be longer than the input. Bytes that are not well-formed UTF-8
// (callers pass decoded text, so this should not happen) are copied unchanged.
std::string lowercase_chars(std::string_view text);

// Whether two texts have the same lowercase_chars key; two ASCII texts are compared in place,
// without building either key.
bool same_name_key(std::string_view a, std::string_view b);

}  // namespace korvane::encoding
