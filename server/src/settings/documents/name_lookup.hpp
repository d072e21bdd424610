#pragma once
// Finding, in a fixed list of names, the entry that a requested name denotes when ASCII letter
// case is ignored (the admin log-output settings map hidden notice modes with it). Pure.

#include <optional>
#include <span>
#include <string_view>

namespace korvane::open_nap_settings {

// Whether two texts of equal length (at least 16 bytes) are equal under the ASCII case fold,
// compared sixteen bytes at a time: every whole block from the start, then the last 16 bytes of
// both when the length is not a multiple of 16.
bool equal_ignoring_ascii_case_wide(std::string_view a, std::string_view b);

// The first entry equal to `sought` when 'A'..'Z' are folded to 'a'..'z' (every other byte,
// including those of multi-byte characters, must be identical), as the list spells it; none
// when no entry is equal.
std::optional<std::string_view> find_name_ignoring_ascii_case(std::span<const std::string_view> names,
                                                              std::string_view sought);

}  // namespace korvane::open_nap_settings
