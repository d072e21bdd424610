// Base64 in both alphabets: the strict readings (padding, stray bits, white space, the other
// alphabet) and the round trip of every length up to a few groups.

#include "base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace korvane::encoding {
namespace {

TEST(Base64Test, StandardIsReadStrictly) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"", true},          {"QQ==", true},     {"QUI=", true},  {"QUJD", true}, {"QR==", false},
      {"QQ=", false},      {"QQ", false},      {"Q===", false}, {"QU=D", false}, {"QU D", false},
      {"QUJD\n", false},   {"-_==", false},
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_base64(text).has_value(), valid);
  }
  EXPECT_EQ(*decode_base64("QUI="), "AB");
}

TEST(Base64Test, UrlSafeHasNoPaddingAndItsOwnAlphabet) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"", std::string()},
      {"QQ", std::string("A")},
      {"QUI", std::string("AB")},
      {"-_8", std::string("\xfb\xff", 2)},
      {"QQ==", std::nullopt},  // padding
      {"QR", std::nullopt},    // stray bits
      {"Q", std::nullopt},     // no group is one character long
      {"+/8", std::nullopt},   // the standard alphabet
      {"QU I", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_base64url(text), bytes);
  }
  EXPECT_EQ(encode_base64url(std::string("\xfb\xff", 2)), "-_8");
}

TEST(Base64Test, EveryLengthRoundTrips) {
  std::string bytes;
  for (int length = 0; length < 40; ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes);
    EXPECT_EQ(decode_base64url(encode_base64url(bytes)), bytes);
    EXPECT_EQ(encode_base64url(std::string(32, '\x01')).size(), 43u);
    bytes.push_back(static_cast<char>(length * 37 + 250));
  }
}

}  // namespace
}  // namespace korvane::encoding
