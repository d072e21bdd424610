#include "base/json/reader/messages.hpp"

#include <array>
#include <charconv>

#include <fmt/core.h>

namespace korvane::json {

namespace {

constexpr std::array<std::string_view, 21> kSyntaxTexts = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "expected `\"`",
    "invalid escape",
    "invalid number",
    "number out of range",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "unexpected end of hex escape",
    "trailing comma",
    "trailing characters",
    "recursion limit exceeded",
};
static_assert(kSyntaxTexts.size() == static_cast<std::size_t>(SyntaxCode::recursion_limit_exceeded) + 1);

}  // namespace

std::string_view message(SyntaxCode code) { return kSyntaxTexts[static_cast<std::size_t>(code)]; }

std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> declared) {
  if (declared.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, name_list(declared));
}

std::string unknown_variant(std::string_view variant, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", variant);
  return fmt::format("unknown variant `{}`, expected {}", variant, name_list(names));
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value_integer(std::string_view integer_text, std::string_view expected) {
  return fmt::format("invalid value: integer `{}`, expected {}", integer_text, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string struct_expectation(std::string_view record_name) {
  return fmt::format("struct {}", record_name);
}

std::string struct_length_expectation(std::string_view record_name, std::size_t key_count) {
  return fmt::format("struct {} with {} element{}", record_name, key_count,
                     key_count == 1 ? "" : "s");
}

std::string fixed_array_expectation(std::size_t length) {
  return fmt::format("an array of length {}", length);
}

std::string tagged_union_expectation(std::string_view union_name) {
  return fmt::format("internally tagged enum {}", union_name);
}

std::string found_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }

std::string found_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }

std::string found_floating(double value) {
  std::array<char, 32> buffer{};
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), result.ptr);
  // Integral values still read as floating point: 1.0 and 1e2 show as "1.0" and "100.0".
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return fmt::format("floating point `{}`", text);
}

std::string found_boolean(bool value) {
  return fmt::format("boolean `{}`", value ? "true" : "false");
}

std::string quoted_text(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string found_string(std::string_view value) { return "string " + quoted_text(value); }

}  // namespace korvane::json
