#include "shares/filename_blocklist/filename_blocklist.hpp"

#include <gtest/gtest.h>

namespace korvane::filename_blocklist {
namespace {

// "あ" and "い" in CP932; "表" has 0x5C ("\") as its second byte.
constexpr std::string_view kA = "\x82\xA0";
constexpr std::string_view kI = "\x82\xA2";
constexpr std::string_view kHyo = "\x95\x5C";

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (auto part : parts) joined += part;
  return joined;
}

TEST(FilenameBlockListTest, RulesMatchInsideTheBaseNameAtCharacterBoundaries) {
  struct Case {
    const char* name;
    std::string rule;
    std::string file;
    bool blocked;
  };
  const Case cases[] = {
      {"in the base name after backslashes", "ab", "C:\\music\\xaby.mp3", true},
      {"only in a folder name", "ab", "ab\\music.mp3", false},
      {"only in a folder name, slashes", "ab", "ab/music.mp3", false},
      {"no separator: the whole name", "ab", "xab.mp3", true},
      {"at the very end", "mp3", "song.mp3", true},
      {"letter case is distinct", "AB", "ab.mp3", false},
      {"full-width letters do not match half-width ones", "\x82\x81\x82\x82", "ab.mp3", false},
      {"full-width letters match themselves", "\x82\x81\x82\x82", "x\x82\x81\x82\x82.mp3", true},
      {"a rule longer than the base name", "abcdef", "dir/abc", false},
      {"an empty rule", "", "ab.mp3", false},
      // The second byte of a two-byte character is never a separator, so "ab" before "表" stays
      // in the base name.
      {"a two-byte character ending in 0x5C", "ab", cat({"ab", kHyo, "cd.mp3"}), true},
      {"a backslash right after a two-byte character", "ab", cat({"ab", kA, "\\cd.mp3"}), true},
      {"a slash right after a two-byte character", "ab", cat({"ab", kA, "/cd.mp3"}), false},
      {"a backslash after a one-byte character", "ab", cat({"ab", kA, "x\\cd.mp3"}), false},
      // Bytes that straddle two characters are no match: "\xA0\x82" sits at an odd offset.
      {"across a character boundary", "\xA0\x82", cat({kA, kI}), false},
      {"a two-byte rule at a boundary", std::string(kI), cat({kA, kI}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filename_matches_rule(c.rule, c.file), c.blocked);
  }
}

TEST(FilenameBlockListTest, TheBaseNameFollowsTheLastSeparator) {
  EXPECT_EQ(filename_base_name("a/b\\c.mp3"), "c.mp3");
  EXPECT_EQ(filename_base_name("dir/"), "");
  EXPECT_EQ(filename_base_name(cat({"x/", kHyo})), kHyo);
  // A lead byte at the very end is a character of its own.
  EXPECT_EQ(filename_base_name("a\\\x82"), "\x82");
}

TEST(FilenameBlockListTest, ARuleIsItsTextAndItsCp932Bytes) {
  auto rule = encode_filename_rule_text("\xE3\x81\x82" "b");  // "あb" in UTF-8
  ASSERT_TRUE(rule.has_value());
  EXPECT_EQ(rule->text, "\xE3\x81\x82" "b");
  EXPECT_EQ(rule->bytes, cat({kA, "b"}));
  EXPECT_FALSE(encode_filename_rule_text("\xF0\x9F\x8E\xB5").has_value());  // no CP932 form
}

TEST(FilenameBlockListTest, ClonesShareTheRulesAndTheSwitch) {
  FilenameBlockList list({*encode_filename_rule_text("ab"), *encode_filename_rule_text("cd")});
  const FilenameBlockList clone = list;
  list.set_enabled(false);
  EXPECT_FALSE(clone.enabled());
  auto rules = clone.snapshot();
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(rules->revision, 1u);
  const auto* first = first_blocking_rule(*rules, "xcdab.mp3");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text, "ab");  // list order, not position in the name
  EXPECT_EQ(first_blocking_rule(*rules, "ab/x.mp3"), nullptr);
  list.poison_for_test();
  EXPECT_EQ(clone.snapshot(), nullptr);
}

}  // namespace
}  // namespace korvane::filename_blocklist
