#include "state/channels/traffic/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace korvane::channel_membership {

std::optional<std::string> lowered_when_shouted(std::string_view text) {
  const icu::UnicodeString original = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::UnicodeString upper = original;
  upper.toUpper(icu::Locale::getRoot());
  if (upper != original) return std::nullopt;
  icu::UnicodeString lower = original;
  lower.toLower(icu::Locale::getRoot());
  std::string out;
  lower.toUTF8String(out);
  return out;
}

bool has_cased_letter(std::string_view text) {
  const icu::UnicodeString all = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  for (std::int32_t i = 0; i < all.length();) {
    const UChar32 c = all.char32At(i);
    const std::int32_t width = U16_LENGTH(c);
    icu::UnicodeString lower = all.tempSubString(i, width);
    icu::UnicodeString upper = lower;
    lower.toLower(icu::Locale::getRoot());
    upper.toUpper(icu::Locale::getRoot());
    if (lower != upper) return true;
    i += width;
  }
  return false;
}

}  // namespace korvane::channel_membership
