#include "messages/transfers/speed_change.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::raw;

TEST(DecodeSpeedChange, AcceptsLiteralsFromZeroToTen) {
  const std::vector<std::pair<std::string, std::optional<std::uint8_t>>> cases = {
      {"10", 10}, {"0", 0}, {"$A", 10}, {"+3", 3}, {"11", std::nullopt},
      {"-1", std::nullopt}, {"", std::nullopt}, {"3 ", std::nullopt}, {"$FFFFFFFF", std::nullopt},
  };
  for (const auto& [payload, speed] : cases) {
    const auto decoded = decode_speed_change(raw(kSpeedChangeType, payload));
    if (!speed) {
      EXPECT_TRUE(decoded.refused()) << payload;
      continue;
    }
    ASSERT_TRUE(decoded.ok()) << payload;
    EXPECT_EQ(*decoded, *speed) << payload;
  }
  EXPECT_TRUE(decode_speed_change(raw(701, "3")).not_this_message());
}

TEST(ParseLinkSpeedWord, ReadsNumbersAndConnectionNames) {
  const std::vector<std::pair<std::string, std::uint8_t>> cases = {
      {"T3", 10},   {"Modem", 0},  {"300", 44},      {"7", 7},   {"ISDN-128K", 6},
      {"56K", 4},   {"Cable", 7},  {"ADSL", 8},      {"t1", 9},  {"x", 0},
      {"99999999999", 0}, {"14.4k", 1}, {"33.6", 3}, {"64k", 5}, {"28.8", 2},
  };
  for (const auto& [word, speed] : cases) {
    EXPECT_EQ(parse_link_speed_word(word), speed) << word;
  }
}

TEST(DecodeLinkMessage8017, ReadsNineWords) {
  const auto decoded = decode_link_user_update(
      raw(kLinkUserUpdateType, "  alice\t1 $10001 -1 bad 0x20 6 DSL 9 ignored"));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->name, "alice");
  const std::array<std::optional<std::uint16_t>, 7> values = {1, 1, 0xFFFF, std::nullopt,
                                                              0x20, 6, 9};
  EXPECT_EQ(decoded->values, values);
  EXPECT_EQ(decoded->link_speed, 8);

  EXPECT_TRUE(decode_link_user_update(raw(kLinkUserUpdateType, "a 1 2 3 4 5 6 7")).refused());
  EXPECT_TRUE(decode_link_user_update(raw(8018, "a 1 2 3 4 5 6 7 8")).not_this_message());
}

TEST(EncodeLinkMessage8017, WritesSignedAndUnsignedValues) {
  const LinkUserValues values{.name = "alice",
                              .value_1 = 65535,
                              .value_2 = 2,
                              .value_3 = -3,
                              .value_4 = 4,
                              .value_5 = -32768,
                              .value_6 = 6,
                              .link_speed = 10,
                              .value_7 = 7};
  const auto encoded = encode_link_user_update(values);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->type, kLinkUserUpdateType);
  EXPECT_EQ(encoded->payload, "alice 65535 2 -3 4 -32768 6 10 7");

  const auto decoded = decode_link_user_update(*encoded);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->values[2], static_cast<std::uint16_t>(-3));
  EXPECT_EQ(decoded->link_speed, 10);

  EXPECT_FALSE(encode_link_user_update({.name = ""}));
  EXPECT_FALSE(encode_link_user_update({.name = "a b"}));
}

}  // namespace
}  // namespace korvane::protocol
