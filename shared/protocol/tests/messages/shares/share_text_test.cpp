#include "messages/shares/share_text.hpp"

#include <gtest/gtest.h>

namespace korvane::protocol {
namespace {

TEST(HashFileName, IsFnv1a64) {
  EXPECT_EQ(hash_file_name(""), 0xcbf29ce484222325u);
  EXPECT_EQ(hash_file_name("a"), 0xaf63dc4c8601ec8cu);
  EXPECT_NE(hash_file_name("ab"), hash_file_name("ba"));
}

TEST(FoldFullwidth, OnlyDigitsAndLatinLetters) {
  EXPECT_EQ(fold_fullwidth_alphanumerics("ＡＢＣ１２３ｘｙｚ"), "ABC123xyz");
  EXPECT_EQ(fold_fullwidth_alphanumerics("！カタカナ"), "！カタカナ");
  EXPECT_EQ(fold_fullwidth_alphanumerics("a\xff" "Ｚ"), "a\xff" "Z");
  EXPECT_EQ(fold_fullwidth_alphanumerics(""), "");
}

}  // namespace
}  // namespace korvane::protocol
