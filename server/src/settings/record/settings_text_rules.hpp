#pragma once
// The text rules the settings checks share: Unicode white space and its trimming, control
// characters, character counts, and the catalog locale of a settings locale. Pure; used by the
// setters, the constructor and the label checks of this module.

#include <cstddef>
#include <string_view>

#include "settings/documents/runtime_enumerations.hpp"
#include "protocol/text/key.hpp"

namespace korvane::open_nap_settings {

// Unicode White_Space.
bool is_white_space(char32_t c);
// Below U+0020, or U+007F to U+009F.
bool is_control_character(char32_t c);

// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

// Whether any character of the text is a control character (ill-formed bytes are not).
bool has_control_character(std::string_view text);

// The number of characters (code points; an ill-formed sequence counts as one).
std::size_t count_characters(std::string_view text);

// The first white-space-separated word; empty when there is none.
std::string_view first_word(std::string_view text);

protocol_text::ProtocolLocale to_catalog_locale(ProtocolLocale locale);

}  // namespace korvane::open_nap_settings
