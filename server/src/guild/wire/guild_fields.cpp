#include "guild/wire/guild_fields.hpp"

#include <algorithm>

#include "ascii_case.hpp"
#include "utf8.hpp"

namespace korvane::guild {
namespace {

constexpr std::size_t kMaxTokenBytes = 255;
constexpr std::size_t kNonceDigits = 32;
constexpr std::size_t kProofDigits = 64;
constexpr std::size_t kMaxCookieBytes = 32;

bool is_printable_byte(char c) { return c >= 0x21 && c <= 0x7e; }
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_lower_hex_of(std::string_view text, std::size_t digits) {
  return text.size() == digits && std::ranges::all_of(text, is_lower_hex);
}

}  // namespace

bool is_printable_token(std::string_view text) {
  return !text.empty() && text.size() <= kMaxTokenBytes && std::ranges::all_of(text, is_printable_byte);
}

bool is_guild_nonce(std::string_view text) { return is_lower_hex_of(text, kNonceDigits); }
bool is_guild_proof(std::string_view text) { return is_lower_hex_of(text, kProofDigits); }

bool is_guild_cookie(std::string_view text) {
  return text.size() <= kMaxCookieBytes && std::ranges::all_of(text, is_printable_byte);
}

bool has_no_control_byte(std::string_view text) {
  return std::ranges::none_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

bool is_clean_description(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::int32_t c = encoding::next_code_point(text, pos);
    if (c == encoding::kInvalidUtf8 || c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
  }
  return true;
}

bool read_guild_decimal(std::string_view text, std::uint64_t max, std::uint64_t& value) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  // Nineteen digits never overflow 64 bits, so such a number is compared with the bound once, at
  // its end, instead of a division for every digit.
  constexpr std::size_t kDigitsThatFit = 19;
  std::uint64_t read = 0;
  if (text.size() <= kDigitsThatFit) {
    for (const char c : text) {
      if (c < '0' || c > '9') return false;
      read = read * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (read > max) return false;
    value = read;
    return true;
  }
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (read > (max - digit) / 10) return false;
    read = read * 10 + digit;
  }
  value = read;
  return true;
}

std::optional<std::uint64_t> parse_guild_decimal(std::string_view text, std::uint64_t max) {
  std::uint64_t value = 0;
  if (!read_guild_decimal(text, max, value)) return std::nullopt;
  return value;
}

std::optional<std::string> parse_abbreviation_field(std::string_view text) {
  if (!is_valid_abbreviation_field(text)) return std::nullopt;
  return std::string(text);
}

bool has_capability(std::string_view list, std::uint8_t number) {
  if (number >= kGuildCapabilityWords.size() || list == "-") return false;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    if (list.substr(start, end - start) == kGuildCapabilityWords[number]) return true;
    start = end + 1;
  }
  return false;
}

namespace {
constexpr std::array<std::string_view, 5> kLevelWords{"Leech", "User", "Moderator", "Admin", "Elite"};
}  // namespace

std::optional<GuildUserLevel> parse_user_level(std::string_view word) {
  for (std::size_t i = 0; i < kLevelWords.size(); ++i) {
    if (kLevelWords[i] == word) return static_cast<GuildUserLevel>(i);
  }
  return std::nullopt;
}

std::string_view user_level_word(GuildUserLevel level) {
  const auto index = static_cast<std::size_t>(level);
  return index < kLevelWords.size() ? kLevelWords[index] : std::string_view();
}

bool guild_name_precedes(std::string_view first_name, std::uint64_t first_number, std::string_view second_name,
                         std::uint64_t second_number) {
  const std::string first = encoding::ascii_lowercase(first_name);
  const std::string second = encoding::ascii_lowercase(second_name);
  if (second != first) return second < first;
  return first_number < second_number;
}

std::expected<std::span<const std::string>, std::string_view> collect_server_names(
    std::span<const std::string> names) {
  for (const auto& name : names) {
    if (!is_valid_guild_server_name(name)) return std::unexpected(std::string_view("srv"));
  }
  return names;
}

std::optional<std::vector<std::string>> parse_server_names(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    if (!is_valid_guild_server_name(piece)) return std::nullopt;
    names.emplace_back(piece);
    if (end == text.size()) return names;
    start = end + 1;
  }
}

std::optional<std::size_t> guild_type_index(std::uint16_t type) {
  const auto* found = std::ranges::find(kGuildMessageTypes, type);
  if (found == kGuildMessageTypes.end()) return std::nullopt;
  return static_cast<std::size_t>(found - kGuildMessageTypes.begin());
}

std::optional<std::uint8_t> map_guild_relay_code(std::uint16_t code) {
  const auto* found = std::ranges::find(kGuildRelayCodes, code);
  if (found == kGuildRelayCodes.end()) return std::nullopt;
  return static_cast<std::uint8_t>(found - kGuildRelayCodes.begin());
}

}  // namespace korvane::guild
