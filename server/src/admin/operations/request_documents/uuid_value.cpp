#include "admin/operations/request_documents/uuid_value.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "hex_digits.hpp"
#include "hex_text.hpp"

namespace korvane::admin {

namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kSimpleLength = 32;
constexpr std::size_t kHyphenatedLength = 36;
constexpr std::size_t kBracedLength = kHyphenatedLength + 2;
constexpr std::size_t kUrnLength = kUrnPrefix.size() + kHyphenatedLength;
// Where the hyphens of the 8-4-4-4-12 form stand.
constexpr std::array<std::size_t, 4> kHyphenPositions = {8, 13, 18, 23};

// The 32 digits of the simple form, or the hyphenated form; `offset` is where `digits` starts
// in the whole text, so that a fault names its position there (counted from 1).
[[nodiscard]] std::expected<Uuid, std::string> parse_digits(std::string_view digits,
                                                            std::size_t offset, bool hyphenated) {
  Uuid id;
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const std::size_t position = offset + i + 1;
    if (hyphenated && std::ranges::find(kHyphenPositions, i) != kHyphenPositions.end()) {
      if (digits[i] != '-') {
        return std::unexpected(fmt::format("expected `-` at position {}", position));
      }
      continue;
    }
    const int value = encoding::hex_digit_value(digits[i]);
    if (value < 0) {
      return std::unexpected(
          fmt::format("invalid character at position {}, expected a hexadecimal digit", position));
    }
    const int shift = nibble % 2 == 0 ? 4 : 0;
    id.bytes[nibble / 2] = static_cast<std::uint8_t>(id.bytes[nibble / 2] | (value << shift));
    ++nibble;
  }
  return id;
}

}  // namespace

std::expected<Uuid, std::string> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case kSimpleLength:
      return parse_digits(text, 0, false);
    case kHyphenatedLength:
      return parse_digits(text, 0, true);
    case kBracedLength:
      if (text.front() != '{' || text.back() != '}') {
        return std::unexpected(std::string("a 38-character UUID must be enclosed in `{` and `}`"));
      }
      return parse_digits(text.substr(1, kHyphenatedLength), 1, true);
    case kUrnLength:
      if (!text.starts_with(kUrnPrefix)) {
        return std::unexpected(std::string("a 45-character UUID must begin with `urn:uuid:`"));
      }
      return parse_digits(text.substr(kUrnPrefix.size()), kUrnPrefix.size(), true);
    default:
      return std::unexpected(
          fmt::format("invalid length {}, expected 32, 36, 38 or 45 characters", text.size()));
  }
}

std::string format_uuid(const Uuid& id) { return encoding::format_hyphenated_uuid(id.bytes); }

}  // namespace korvane::admin

namespace korvane::json {

bool Codec<admin::Uuid>::read(Source& source, admin::Uuid& out) {
  Token token{};
  if (!source.peek(token)) return false;
  if (token != Token::string) return source.fail_invalid_type(admin::kExpectUuidString);
  std::string text;
  if (!source.read_string(text)) return false;
  auto id = admin::parse_uuid(text);
  if (!id) return source.fail_data(std::string(admin::kUuidParseFailedPrefix) + id.error());
  out = *id;
  return true;
}

void Codec<admin::Uuid>::write(Writer& writer, const admin::Uuid& value) {
  writer.string(admin::format_uuid(value));
}

}  // namespace korvane::json
