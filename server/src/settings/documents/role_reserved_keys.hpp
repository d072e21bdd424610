#pragma once
// The name keys that the level names reserve, stored beside the display names as
// "roleReservedKeys" whenever the settings write role names. Pure; settings code calls it.

#include <span>
#include <string>
#include <vector>

#include "settings/documents/runtime_sub_records.hpp"

namespace korvane::open_nap_settings {

// The name keys of the six built-in level names, then of the display names (six in a current
// document; whatever an older stored document lists), each key kept at its first occurrence.
std::vector<std::string> derive_role_reserved_keys(std::span<const std::string> display_names);

}  // namespace korvane::open_nap_settings
