#pragma once
// The field rules of the guild wire, shared by the encoder, the decoder and the rest of the
// guild (nickname tests, the local abbreviation, capability lookups, server-name lists). Pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "guild/wire/guild_message.hpp"
#include "links/persistence/guild_text_rules.hpp"

namespace korvane::guild {

// The largest link-speed class and search result count a guild message carries.
inline constexpr std::uint8_t kGuildMaxSpeed = 10;
inline constexpr std::uint32_t kGuildMaxSearchCount = 1000;

using server_link_persistence::is_valid_guild_token;
using server_link_persistence::is_valid_server_abbreviation;

// 1 to 63 bytes of ASCII letters, digits, '.', '_' and '-'.
inline bool is_valid_guild_server_name(std::string_view text) {
  return server_link_persistence::is_valid_guild_host_name(text);
}

// 1 to 255 bytes, each 0x21 to 0x7E.
bool is_printable_token(std::string_view text);
// 32 (nonce) or 64 (proof) digits of 0-9 and a-f.
bool is_guild_nonce(std::string_view text);
bool is_guild_proof(std::string_view text);
// 0 to 32 bytes, each 0x21 to 0x7E.
bool is_guild_cookie(std::string_view text);
// No byte below 0x20 and no 0x7F.
bool has_no_control_byte(std::string_view text);
// No code point below U+0020 and none from U+007F to U+009F (descriptions and details).
bool is_clean_description(std::string_view text);

// A canonical unsigned decimal of at most `max`: digits only, no leading zero but "0" itself.
std::optional<std::uint64_t> parse_guild_decimal(std::string_view text, std::uint64_t max);
// The same into `value`, false when the text is not such a decimal: for the decoder's fields,
// where a returned optional costs more than the parse.
bool read_guild_decimal(std::string_view text, std::uint64_t max, std::uint64_t& value);

// The abbr field: "-" as it is, or a valid server abbreviation.
std::optional<std::string> parse_abbreviation_field(std::string_view text);
inline bool is_valid_abbreviation_field(std::string_view text) { return text == "-" || is_valid_server_abbreviation(text); }

// Whether the ','-joined capability list names the capability number (0 to 4); "-" names none.
bool has_capability(std::string_view list, std::uint8_t number);

// The exact level word of levels 0 to 4; none for any other text.
std::optional<GuildUserLevel> parse_user_level(std::string_view word);
std::string_view user_level_word(GuildUserLevel level);

// Decides between two records of one peer name: true when second's ASCII-lower-cased name sorts
// before first's, or, with equal names, when first's number is smaller than second's.
bool guild_name_precedes(std::string_view first_name, std::uint64_t first_number, std::string_view second_name,
                         std::uint64_t second_number);

// The list as given, or the field name "srv" when an entry (checked in order) is no server name.
[[nodiscard]] std::expected<std::span<const std::string>, std::string_view> collect_server_names(
    std::span<const std::string> names);
// The pieces between single spaces, each a server name; none when a piece is not.
std::optional<std::vector<std::string>> parse_server_names(std::string_view text);

}  // namespace korvane::guild
