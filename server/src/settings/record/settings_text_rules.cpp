#include "settings/record/settings_text_rules.hpp"

#include <unicode/uchar.h>

#include "unicode_fold.hpp"
#include "utf8.hpp"

namespace korvane::open_nap_settings {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

std::string_view trim_white_space(std::string_view text) {
  return encoding::trim_unicode_space(text);
}

bool has_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::int32_t c = encoding::next_code_point(text, pos);
    if (c != encoding::kInvalidUtf8 && is_control_character(static_cast<char32_t>(c))) return true;
  }
  return false;
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) encoding::next_code_point(text, pos);
  return count;
}

std::string_view first_word(std::string_view text) {
  const std::string_view rest = trim_white_space(text);
  std::size_t pos = 0;
  while (pos < rest.size()) {
    const std::size_t start = pos;
    const std::int32_t c = encoding::next_code_point(rest, pos);
    if (c != encoding::kInvalidUtf8 && is_white_space(static_cast<char32_t>(c))) {
      return rest.substr(0, start);
    }
  }
  return rest;
}

protocol_text::ProtocolLocale to_catalog_locale(ProtocolLocale locale) {
  return locale == ProtocolLocale::en ? protocol_text::ProtocolLocale::En
                                      : protocol_text::ProtocolLocale::JaJp;
}

}  // namespace korvane::open_nap_settings
