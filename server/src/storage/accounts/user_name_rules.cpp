#include "storage/accounts/user_name_rules.hpp"

#include <algorithm>

#include "ascii_case.hpp"
#include "storage/bans/ban_target.hpp"
#include "cp932.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kAsciiNameSymbols = "$-@[]^_{}";
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
// Names that a client could take for rich text; compared after ASCII lower-casing.
constexpr std::string_view kRichTextMarker = "{\\rtf";

bool is_ascii_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kAsciiNameSymbols.find(c) != std::string_view::npos;
}

bool contains_ascii_case_insensitive(std::string_view text, std::string_view lower_needle) {
  return !std::ranges::search(text, lower_needle, {}, encoding::ascii_lower).empty();
}

// Characters below U+0022 and U+007F are single bytes in UTF-8, and no byte of a longer
// sequence is below 0x80, so a byte test finds exactly those characters.
bool is_refused_extended_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x22 || byte == 0x7F;
}

bool is_extended_name(std::string_view name) {
  return name.find(kIdeographicSpace) == std::string_view::npos &&
         !contains_ascii_case_insensitive(name, kRichTextMarker) &&
         std::ranges::none_of(name, is_refused_extended_byte) && !bans::is_ip_pattern(name) &&
         encoding::encode_cp932_text(name).has_value();
}

}  // namespace

std::expected<void, db::StoreError> validate_user_name(std::string_view name, UserNameMode mode) {
  const bool valid = !name.empty() && name.size() <= kMaxUserNameBytes &&
                     (mode == UserNameMode::Ascii ? std::ranges::all_of(name, is_ascii_name_byte)
                                                  : is_extended_name(name));
  if (!valid) return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidAccountInput));
  return {};
}

}  // namespace korvane::accounts
