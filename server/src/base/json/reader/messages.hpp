#pragma once
// The texts of every refusal the JSON layer gives: the reader's syntax messages and the record
// readers' data messages. Used by the JSON layer itself; record code outside it builds its own
// refusals through Source::fail_data with these builders.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvane::json {

// Malformed JSON text or a document the reader cannot go on with (answered 400).
enum class SyntaxCode : std::uint8_t {
  eof_while_parsing_list,
  eof_while_parsing_object,
  eof_while_parsing_string,
  eof_while_parsing_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  expected_value,
  expected_double_quote,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character_in_string,
  key_must_be_a_string,
  lone_leading_surrogate,
  unexpected_end_of_hex_escape,
  trailing_comma,
  trailing_characters,
  recursion_limit_exceeded,
};

std::string_view message(SyntaxCode code);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> declared);
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> names);
// `found` is one of the found_* texts below; `expected` e.g. "a string", "struct Name".
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value_integer(std::string_view integer_text, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);

// "struct Name" and "struct Name with N elements" / "struct Name with 1 element".
std::string struct_expectation(std::string_view record_name);
std::string struct_length_expectation(std::string_view record_name, std::size_t key_count);
// "an array of length N".
std::string fixed_array_expectation(std::size_t length);
// "internally tagged enum Name".
std::string tagged_union_expectation(std::string_view union_name);

// What a refused value was, as the invalid-type message shows it.
std::string found_unsigned(std::uint64_t value);
std::string found_signed(std::int64_t value);
std::string found_floating(double value);
std::string found_boolean(bool value);
std::string found_string(std::string_view value);
// The text in double quotes with `"`, `\`, line ends, tab, NUL and other controls escaped: how
// refusals and diagnostics show a text.
std::string quoted_text(std::string_view value);
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";

inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBoolean = "a boolean";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";
inline constexpr std::string_view kExpectUnit = "unit";
inline constexpr std::string_view kExpectVariantIdentifier = "variant identifier";
inline constexpr std::string_view kExpectIpv4Address = "IPv4 address";
inline constexpr std::string_view kInvalidIpv4Syntax = "invalid IPv4 address syntax";

}  // namespace korvane::json
