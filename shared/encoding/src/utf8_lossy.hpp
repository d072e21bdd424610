#pragma once
// Showing bytes that should be UTF-8 (paths, OS strings, pipe input) as text: every ill-formed
// sequence becomes U+FFFD. Pure; any code may call it.

#include <string>
#include <string_view>

namespace korvane::encoding {

// The bytes with each maximal ill-formed subpart replaced by one U+FFFD, the rest unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace korvane::encoding
