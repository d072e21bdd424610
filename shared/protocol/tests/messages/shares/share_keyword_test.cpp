#include "messages/shares/share_keyword.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::protocol {
namespace {

TEST(FoldFullwidthKeyword, FoldsDigitsAndLatinLettersOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x82\x60\x82\x61\x82\x62", "ABC"},         // ＡＢＣ
      {"\x82\x4F\x82\x81x", "0ax"},                // ０ａx
      {"\x82\xA0\x82\x60", "\x82\xA0" "A"},        // あＡ
      {"\x82\xA0", "\x82\xA0"},                    // nothing to fold
      {"\x81\x40", "\x81\x40"},                    // full-width space stays
      {"\x81", "\x81"},                            // not CP932: unchanged
      {"", ""},
  };
  for (const auto& [input, folded] : cases) {
    EXPECT_EQ(fold_fullwidth_keyword(input), folded);
  }
}

TEST(CanonicalizeShareKeyword, LowersAsciiAndRefusesOtherScripts) {
  EXPECT_EQ(canonicalize_share_keyword(fold_fullwidth_keyword("\x82\x60\x82\x61\x82\x62")).value(),
            "abc");
  // Hiragana, katakana (0x83 0x41: its trail byte is an "A" that must stay), kanji, half-width
  // katakana and U+2161 are kept; only the one-byte "M" is lowered.
  EXPECT_EQ(canonicalize_share_keyword("Mix\x82\xA0\x83\x41\x88\x9F\xB1\x87\x55").value(),
            "mix\x82\xA0\x83\x41\x88\x9F\xB1\x87\x55");

  struct Refusal {
    std::string keyword;
    ShareRefusal refusal;
  };
  const std::vector<Refusal> cases = {
      {"", ShareRefusal::NoShareMeaning},
      {"\x81", ShareRefusal::NotCanonicalCp932},
      {"\x87\x90", ShareRefusal::NotCanonicalCp932},
      {"\x83\x9F", ShareRefusal::Malformed},  // Greek capital alpha
      {"\x82\x60", ShareRefusal::Malformed},  // full-width A, not folded
      {"\x87\x54", ShareRefusal::Malformed},  // Roman numeral one
  };
  for (const auto& c : cases) {
    const auto key = canonicalize_share_keyword(c.keyword);
    ASSERT_FALSE(key) << c.keyword;
    EXPECT_EQ(key.error(), c.refusal) << c.keyword;
  }
}

}  // namespace
}  // namespace korvane::protocol
