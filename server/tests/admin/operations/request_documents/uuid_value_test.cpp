// The UUID text forms: which shapes read, how a fault is described, and the written form.

#include "admin/operations/request_documents/uuid_value.hpp"

#include <gtest/gtest.h>

namespace korvane::admin {
namespace {

constexpr Uuid kId{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
                    0xdd, 0xee, 0xff}};

TEST(Uuid, TextForms) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> fault;  // none: reads as kId
  };
  const std::vector<Case> cases = {
      {"00112233445566778899aabbccddeeff", std::nullopt},
      {"00112233445566778899AABBCCDDEEFF", std::nullopt},
      {"00112233-4455-6677-8899-aabbccddeeff", std::nullopt},
      {"00112233-4455-6677-8899-AaBbCcDdEeFf", std::nullopt},
      {"{00112233-4455-6677-8899-aabbccddeeff}", std::nullopt},
      {"urn:uuid:00112233-4455-6677-8899-aabbccddeeff", std::nullopt},
      {"", "invalid length 0, expected 32, 36, 38 or 45 characters"},
      {"00112233", "invalid length 8, expected 32, 36, 38 or 45 characters"},
      // Braces around the simple form, and a hyphenated form with one digit too many.
      {"{00112233445566778899aabbccddeeff}",
       "invalid length 34, expected 32, 36, 38 or 45 characters"},
      {"00112233-4455-6677-8899-aabbccddeeff0",
       "invalid length 37, expected 32, 36, 38 or 45 characters"},
      {"0011223g445566778899aabbccddeeff",
       "invalid character at position 8, expected a hexadecimal digit"},
      {"0011223-34455-6677-8899-aabbccddeeff",
       "invalid character at position 8, expected a hexadecimal digit"},
      {"001122334-455-6677-8899-aabbccddeeff", "expected `-` at position 9"},
      {"00112233-4455-6677-8899-aabbccddeef ",
       "invalid character at position 36, expected a hexadecimal digit"},
      {"[00112233-4455-6677-8899-aabbccddeeff]",
       "a 38-character UUID must be enclosed in `{` and `}`"},
      {"{00112233-4455-6677-8899-aabbccddeef}}",
       "invalid character at position 37, expected a hexadecimal digit"},
      {"URN:UUID:00112233-4455-6677-8899-aabbccddeeff",
       "a 45-character UUID must begin with `urn:uuid:`"},
      {"urn:uuid:00112233+4455-6677-8899-aabbccddeeff", "expected `-` at position 18"},
      // A multi-byte character is counted in bytes.
      {"0011223\xC3\xA9"
       "445566778899aabbccddeef",
       "invalid character at position 8, expected a hexadecimal digit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = parse_uuid(c.text);
    if (!c.fault) {
      ASSERT_TRUE(id.has_value()) << id.error();
      EXPECT_EQ(*id, kId);
      continue;
    }
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), *c.fault);
  }
}

TEST(Uuid, WrittenHyphenatedInLowerCase) {
  EXPECT_EQ(format_uuid(kId), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(parse_uuid(format_uuid(kId)).value(), kId);
}

}  // namespace
}  // namespace korvane::admin
