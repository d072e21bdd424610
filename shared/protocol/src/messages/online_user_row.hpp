#pragma once
// Helpers for the admin console's online-user rows: the per-name attribute byte looked up by
// name key in a table that the caller supplies, and the row key. Pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvane::protocol {

inline constexpr std::uint8_t kOnlineUserAttributeAbsent = 2;

// The attribute stored under the name's key (lowercase_chars), or 2 when there is none.
std::uint8_t online_user_attribute(
    const std::unordered_map<std::string, std::uint8_t>& attributes_by_name_key,
    std::string_view name);

// The two texts joined by one NUL byte.
std::string online_user_row_key(std::string_view first, std::string_view second);

}  // namespace korvane::protocol
