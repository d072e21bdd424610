#pragma once
// Name keys of ASCII names, checked in place: a caller holding keys already folded looks them up
// as they are, without building each key again. Pure; any code may call it.

#include <string_view>

namespace korvane::encoding {

// Whether lowercase_chars would give the text back unchanged because it is ASCII without a
// capital (other texts may also fold to themselves; callers fold those as before).
constexpr bool is_folded_ascii(std::string_view text) noexcept {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

}  // namespace korvane::encoding
