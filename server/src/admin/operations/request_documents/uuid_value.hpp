#pragma once
// Uuid: a 16-byte identifier read from its text forms in admin request documents (the ids of
// registered accounts). Any admin record may declare a member or a list of it.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json/record.hpp"

namespace korvane::admin {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Takes 32 hex digits, the hyphenated 8-4-4-4-12 form (36 characters), that form in braces
// (38) or after "urn:uuid:" (45); digits in either case. Otherwise the fault, in a few words.
[[nodiscard]] std::expected<Uuid, std::string> parse_uuid(std::string_view text);

// The hyphenated lower-case form.
std::string format_uuid(const Uuid& id);

inline constexpr std::string_view kExpectUuidString = "a UUID string";
inline constexpr std::string_view kUuidParseFailedPrefix = "UUID parsing failed: ";

}  // namespace korvane::admin

namespace korvane::json {

// A string in one of the text forms; another string is refused with "UUID parsing failed: "
// and the fault, any other value with "invalid type: ..., expected a UUID string".
template <>
struct Codec<admin::Uuid> {
  static bool read(Source& source, admin::Uuid& out);
  static void write(Writer& writer, const admin::Uuid& value);
};

}  // namespace korvane::json
