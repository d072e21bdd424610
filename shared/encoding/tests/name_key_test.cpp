#include "name_key.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include "utf8.hpp"

namespace korvane::encoding {
namespace {

std::string utf8_of(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

TEST(LowercaseChars, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"ascii", "ABC xyz_09", "abc xyz_09"},
      {"capital I with dot above becomes two characters", utf8_of(U"\u0130"), utf8_of(U"i\u0307")},
      {"no final sigma rule", utf8_of(U"\u03A3\u0391\u03A3"), utf8_of(U"\u03C3\u03B1\u03C3")},
      {"sharp s is kept", utf8_of(U"Stra\u00DFe"), utf8_of(U"stra\u00DFe")},
      {"capital sharp s", utf8_of(U"\u1E9E"), utf8_of(U"\u00DF")},
      {"CJK is its own key", utf8_of(U"\u6771\u4EAC"), utf8_of(U"\u6771\u4EAC")},
      {"latin with accents", utf8_of(U"\u00C0\u00C9"), utf8_of(U"\u00E0\u00E9")},
      {"cyrillic", utf8_of(U"\u0414\u0416"), utf8_of(U"\u0434\u0436")},
      {"full-width latin", utf8_of(U"\uFF21"), utf8_of(U"\uFF41")},
      {"kelvin sign", utf8_of(U"\u212A"), "k"},
      {"title-case digraph", utf8_of(U"\u01C5"), utf8_of(U"\u01C6")},
      {"longer in UTF-8 after folding", utf8_of(U"\u023A"), utf8_of(U"\u2C65")},
      {"outside the BMP", utf8_of(U"\U00010400"), utf8_of(U"\U00010428")},
      {"invalid bytes are copied", "A\xFF" "B", "a\xFF" "b"},
      {"cut-off character is copied", "\xE3\x81" "A", "\xE3\x81" "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowercase_chars(c.text), c.key) << c.name;
  }
}

TEST(LowercaseChars, SameKeyForDifferentCase) {
  EXPECT_EQ(lowercase_chars("ABC"), lowercase_chars("abc"));
  EXPECT_EQ(lowercase_chars(utf8_of(U"\u0130")), lowercase_chars(utf8_of(U"i\u0307")));
}

// The key of each character alone must equal ICU's full lower-case mapping of that character
// in the root locale (where no context rule can apply to a single character).
TEST(LowercaseChars, EqualsTheFullMappingForEveryCodePoint) {
  for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    UChar src[2];
    int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, cp);
    UChar dest[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t dest_len = u_strToLower(dest, 8, src, src_len, "", &status);
    ASSERT_TRUE(U_SUCCESS(status)) << cp;
    std::string expected;
    for (int32_t i = 0; i < dest_len;) {
      UChar32 c = 0;
      U16_NEXT(dest, i, dest_len, c);
      append_utf8(expected, static_cast<char32_t>(c));
    }
    ASSERT_EQ(lowercase_chars(utf8_of(std::u32string(1, static_cast<char32_t>(cp)))), expected)
        << std::hex << cp;
  }
}

// same_name_key agrees with comparing the keys, on the ASCII fast path and off it.
TEST(SameNameKey, AgreesWithTheKeys) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"", ""},
      {"Admin", "aDMIN"},
      {"Admin", "Admin2"},
      {"Admin", "Admi"},
      {"a[b]", "A[B]"},
      {"@", "`"},  // the neighbours of the ASCII letters are not letters
      {"Z", "z"},
      {utf8_of(U"\u00C9t\u00E9"), utf8_of(U"\u00E9T\u00C9")},
      {utf8_of(U"\u212A"), "k"},  // the Kelvin sign's key is the ASCII letter
      {utf8_of(U"\u0130"), "i"},
      {"caf\xff", "CAF\xff"},  // ill-formed bytes are kept as they are
  };
  for (const auto& [a, b] : pairs) {
    EXPECT_EQ(same_name_key(a, b), lowercase_chars(a) == lowercase_chars(b)) << a << " / " << b;
    EXPECT_EQ(same_name_key(b, a), same_name_key(a, b)) << a << " / " << b;
  }
  EXPECT_TRUE(same_name_key("Admin", "aDMIN"));
  EXPECT_TRUE(same_name_key(utf8_of(U"\u212A"), "k"));
  EXPECT_FALSE(same_name_key("@", "`"));
}

}  // namespace
}  // namespace korvane::encoding
