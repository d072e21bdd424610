#pragma once
// Showing bytes that should be UTF-8 (paths, OS strings, pipe input) as text: every ill-formed
// sequence becomes U+FFFD. Pure; any code may call it.

#include <string>
#include <string_view>

namespace korvane::encoding {

// The bytes with each maximal ill-formed subpart replaced by one U+FFFD, the rest unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// Client text that must be shown whatever it holds (a login's nick and client before they are
// checked): lossy UTF-8 for a UTF-8 session; otherwise strict CP932, and lossy UTF-8 when the
// bytes are not CP932. Never fails.
std::string decode_leniently(std::string_view bytes, bool utf8);

}  // namespace korvane::encoding
