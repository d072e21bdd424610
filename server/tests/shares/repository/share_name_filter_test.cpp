// The name filter: "no" only for a spelling with a piece no recorded name holds (ASCII case
// ignored as the database's LIKE does), "maybe" for whatever it cannot decide, and nothing but
// "maybe" until it is complete or after an ill-formed name.
#include "shares/repository/share_name_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::shares {
namespace {

using namespace std::string_literals;

TEST(ShareNameFilter, SaysNoOnlyForASpellingWithAPieceNoNameHolds) {
  ShareNameFilter filter;
  filter.mark_complete();
  filter.record_name("Song_Alpha.mp3");
  filter.record_name("ラブソング.mp3");
  struct Case {
    std::string spelling;
    bool maybe;
  };
  const std::vector<Case> cases = {
      {"alpha", true},           // a piece of the name
      {"ALPHA", true},           // ASCII case is ignored, as by LIKE
      {"song_alpha.mp3", true},  // the whole name
      {"alphz", false},          // "phz" is in no name
      {"zephyr", false},
      {"ソング", true},          // multi-byte pieces
      {"ソンク", false},
      {"ＡＬＰＨＡ", false},     // full-width letters are other bytes
      {"al", true},              // shorter than a piece: cannot decide
      {"", true},
      {"ab\0cd"s, true},         // NUL: cannot decide
      {"\xff\xfe\xfd", true},    // not well-formed UTF-8: LIKE reads it otherwise
  };
  for (const auto& c : cases) EXPECT_EQ(filter.may_contain(c.spelling), c.maybe) << c.spelling;
}

TEST(ShareNameFilter, AGroupFailsWhenNoneOfItsSpellingsMayBePresent) {
  ShareNameFilter filter;
  filter.mark_complete();
  filter.record_name("live remix 2024.mp3");
  using Groups = std::vector<std::vector<std::string>>;
  EXPECT_TRUE(filter.may_match(Groups{{"remix"}, {"2024"}}));
  EXPECT_TRUE(filter.may_match(Groups{{"zzz", "REMIX"}}));  // one spelling is enough
  EXPECT_FALSE(filter.may_match(Groups{{"remix"}, {"zzz", "ｚｚｚ"}}));
  EXPECT_TRUE(filter.may_match(Groups{}));
  EXPECT_TRUE(filter.may_match(Groups{{}}));
}

TEST(ShareNameFilter, AnswersMaybeUntilCompleteAndForGoodAfterAnIllFormedName) {
  ShareNameFilter unseen;  // a database found on disk: its rows were never recorded
  EXPECT_TRUE(unseen.may_contain("zephyr"));
  EXPECT_TRUE(unseen.may_match(std::vector<std::vector<std::string>>{{"zephyr"}}));

  ShareNameFilter filter;
  filter.mark_complete();
  filter.record_name("plain.mp3");
  EXPECT_FALSE(filter.may_contain("zephyr"));
  filter.record_name("bad \xc3(.mp3");
  EXPECT_FALSE(filter.complete());
  EXPECT_TRUE(filter.may_contain("zephyr"));
}

}  // namespace
}  // namespace korvane::shares
