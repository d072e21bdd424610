#pragma once
// The name keys that the level names reserve, stored beside the display names as
// "roleReservedKeys" whenever the settings write role names. Pure; settings code calls it.

#include <string>
#include <vector>

#include "open_nap_settings/runtime_sub_records.hpp"

namespace korvane::open_nap_settings {

// The name keys of the six built-in level names, then of the six display names, each key kept
// at its first occurrence only.
std::vector<std::string> derive_role_reserved_keys(const RoleDisplayNames& display_names);

}  // namespace korvane::open_nap_settings
