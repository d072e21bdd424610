#pragma once
// ASCII-only case changes for protocol keywords and words; bytes outside A-Z stay as they are,
// so CP932 and UTF-8 text passes through unharmed.

#include <string>
#include <string_view>

namespace korvane::protocol {

inline std::string lowercase_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace korvane::protocol
