#include "app/import/facenap/file_readers/motd_file.hpp"

#include <gtest/gtest.h>

namespace korvane::facenap {
namespace {

TEST(MotdFile, ReadsLines) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"abc\r\n", "abc\n"},
      {"abc", "abc\n"},
      {"abc\r\n\r\n", "abc\n\n"},
      {"\r\n", "\n"},
      // ようこそ (CP932), then an empty line and a last line without its end
      {"\x82\xe6\x82\xa4\x82\xb1\x82\xbb\r\n\r\nend", "\u3088\u3046\u3053\u305d\n\nend\n"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_facenap_motd(c.bytes);
    ASSERT_TRUE(parsed.has_value()) << c.bytes;
    EXPECT_EQ(*parsed, c.text);
  }
}

TEST(MotdFile, TheFirstBadLine) {
  using K = FaceNapMotdErrorKind;
  const struct {
    std::string bytes;
    FaceNapMotdError error;
  } cases[] = {
      {"\n", {K::BareLineFeed, 1}},
      {"a\r\nb\n", {K::BareLineFeed, 2}},
      {"a\r\nb\r", {K::StrayCarriageReturn, 2}},
      {std::string("a\rb\0\r\n", 6), {K::StrayCarriageReturn, 1}},
      {std::string("a\0\r\n", 4), {K::NulCharacter, 1}},
      {"ok\r\n\x82\r\nbad\n", {K::NotCp932, 2}},  // the earlier line decides
  };
  for (const auto& c : cases) {
    const auto parsed = parse_facenap_motd(c.bytes);
    ASSERT_FALSE(parsed.has_value()) << c.bytes;
    EXPECT_EQ(parsed.error(), c.error) << c.bytes;
  }
  EXPECT_EQ(motd_error_text({K::LineTooLong, 3, 300, 255}), "is 300 bytes, over the 255-byte client limit");
  EXPECT_EQ(motd_error_id(K::LineTooLong), "motd-line-too-long");
  EXPECT_EQ(motd_error_id(K::BareLineFeed), "motd-bare-lf");
}

}  // namespace
}  // namespace korvane::facenap
