#pragma once
// Letter-case tests of channel text: the shouting rule (a text without a lower-case letter is
// lowered) and whether a text has any cased letter at all (an operator emote needs one). Full
// Unicode case mappings, not ASCII.

#include <optional>
#include <string>
#include <string_view>

namespace korvane::channel_membership {

// The lower-case form of a UTF-8 text that equals its own upper-case form (a text without
// letters qualifies); none for a text with a lower-case letter.
std::optional<std::string> lowered_when_shouted(std::string_view text);

// Whether some character's full lower-case mapping differs from its full upper-case mapping.
bool has_cased_letter(std::string_view text);

}  // namespace korvane::channel_membership
