#pragma once
// The installation's device identifier sent to the dynamic-DNS service. Pure; any code may
// call it.

#include <string>
#include <string_view>

namespace korvane::encoding {

// SHA-256 of "korvane-device:" followed by the identity text, as 64 lower-case hex digits.
std::string derive_device_id(std::string_view identity);

}  // namespace korvane::encoding
