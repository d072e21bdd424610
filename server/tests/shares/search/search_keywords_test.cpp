#include <gtest/gtest.h>

#include "shares/search/search_keywords.hpp"
#include "shares/search/search_word_variants.hpp"

namespace korvane::shares::search_keywords_test {

using Keywords = std::vector<std::string>;

struct EncoderCase {
  std::string word;
  Keywords keywords;
};

TEST(SearchKeywordEncoder, SplitsCanonicalisesAndDropsRepeats) {
  const std::vector<EncoderCase> cases = {
      {"Love Song", {"love", "song"}},
      {"Love  Song", {"love", "song"}},
      {"a b", {}},
      {"!!-- ~~", {}},
      {"", {}},
      {"ＡＢＣ", {"abc"}},
      {"ＬＯＶＥ　ｓｏｎｇ１", {"love", "song1"}},
      // A one-byte piece is kept where it touches a double-byte separator.
      {"x、y", {"x", "y"}},
      {"x、", {"x"}},
      {"\xEF\xBD\xB1\xEF\xBD\xB2\xEF\xBD\xB3", {"\xEF\xBD\xB1\xEF\xBD\xB2\xEF\xBD\xB3"}},  // ｱｲｳ
      {"\xEF\xBD\xB1\xEF\xBD\xA5\xEF\xBD\xB2", {}},                                        // ｱ･ｲ
      {"\xEF\xBD\xB1\xEF\xBD\xA5\xEF\xBD\xB2\xEF\xBD\xB3", {"\xEF\xBD\xB2\xEF\xBD\xB3"}},  // ｱ･ｲｳ
      {"ab{cd}", {"ab{cd}"}},
      {"ab|cd~ef", {"ab|cd", "ef"}},
      {"love love LOVE", {"love"}},
      // ω has a CP932 form but is not a search character: its piece goes, the rest stays.
      {"abc ωωx", {"abc"}},
      // Greek capitals are separators.
      {"abΩcd", {"ab", "cd"}},
      {"歌のタイトル", {"歌のタイトル"}},
      {"ガギ・グゲ", {"ガギ", "グゲ"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    auto keywords = encode_search_keywords(c.word);
    ASSERT_TRUE(keywords.has_value()) << keywords.error().display();
    EXPECT_EQ(*keywords, c.keywords);
  }
}

TEST(SearchKeywordEncoder, AWordWithoutACp932FormFails) {
  auto keywords = encode_search_keywords("abc \xF0\x9F\x98\x80");
  ASSERT_FALSE(keywords.has_value());
  EXPECT_EQ(keywords.error(), ShareError::storage("encode-search-keywords", ShareStorageFailure::Transaction));
  EXPECT_EQ(keywords.error().error_id(), "share-storage-transaction");
}

struct VariantCase {
  std::string keyword;
  std::vector<std::string> variants;
};

TEST(SearchWordVariants, SpellingsInOrderWithoutRepeats) {
  const std::vector<VariantCase> cases = {
      {"ABC", {"ABC", "ａｂｃ", "ＡＢＣ"}},
      {"aB1", {"aB1", "ａｂ１", "ＡＢ１"}},
      {"123", {"123", "１２３"}},
      {"a_b%", {"a_b%", "ａ_ｂ%", "Ａ_Ｂ%"}},
      {"!-", {"!-"}},
      {"ａｂｃ１", {"abc1", "ａｂｃ１", "ＡＢＣ１"}},
      {"ｶﾞｷﾞ", {"ｶﾞｷﾞ", "ガギ"}},
      {"ガギ", {"ガギ", "ｶﾞｷﾞ"}},
      {"ﾊﾟ", {"ﾊﾟ", "パ"}},
      {"ﾊﾞ", {"ﾊﾞ", "バ"}},
      {"ｳﾞ", {"ｳﾞ", "ヴ"}},
      {"ヴ", {"ヴ", "ｳﾞ"}},
      // A mark after a letter that does not take it stays half-width.
      {"ｱﾟ", {"ｱﾟ", "アﾟ"}},
      // A full-width letter never combines with a following half-width mark.
      {"カﾞ", {"カﾞ", "ｶﾞ"}},
      {"ヰ", {"ヰ"}},
      {"歌!", {"歌!"}},
      {"", {""}},
      {"ｶa", {"ｶa", "ｶａ", "ｶＡ", "カa", "カａ", "カＡ"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(search_word_variants(c.keyword), c.variants);
  }
}

TEST(SearchWordVariants, LikeCharactersAreEscaped) {
  EXPECT_EQ(escape_like_pattern("a_b%\\"), "a\\_b\\%\\\\");
  EXPECT_EQ(search_like_pattern("a_b%\\"), "%a\\_b\\%\\\\%");
  EXPECT_EQ(search_like_pattern(""), "%%");
}

}  // namespace korvane::shares::search_keywords_test
