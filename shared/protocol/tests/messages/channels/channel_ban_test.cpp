#include "messages/channels/channel_ban.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::msg;

struct BanCase {
  std::uint16_t type;
  std::string payload;
  std::optional<std::pair<std::string, std::optional<std::string>>> words;  // none: refused
};

TEST(ChannelBan, FirstTwoWordsByKind) {
  const std::vector<BanCase> cases = {
      {422, "chan", std::nullopt},
      {422, "chan user long reason", {{"chan", "user"}}},
      {420, "chan extra", {{"chan", "extra"}}},
      {420, "chan", {{"chan", std::nullopt}}},
      {420, "", std::nullopt},
      {423, "\tchan\n user ", {{"chan", "user"}}},
      {424, "chan", {{"chan", std::nullopt}}},
      {8111, "chan", std::nullopt},
      {8111, "chan QuQ", {{"chan", "QuQ"}}},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_channel_ban_message(msg(c.type, c.payload));
    ASSERT_EQ(decoded.ok(), c.words.has_value()) << c.type << " " << c.payload;
    if (!c.words) {
      EXPECT_TRUE(decoded.refused());
      continue;
    }
    EXPECT_EQ(decoded->first, c.words->first);
    EXPECT_EQ(decoded->second.has_value(), c.words->second.has_value());
    if (decoded->second && c.words->second) {
      EXPECT_EQ(*decoded->second, testing::q(*c.words->second));
    }
  }
  EXPECT_EQ(decode_channel_ban_message(msg(8111, "a b"))->kind, ChannelBanKind::Link);
  EXPECT_EQ(decode_channel_ban_message(msg(424, "a"))->kind, ChannelBanKind::Clear);
  EXPECT_TRUE(decode_channel_ban_message(msg(421, "a b")).not_this_message());
}

TEST(ChannelBan, ListReplies) {
  EXPECT_EQ(testing::parts(encode_channel_ban_list_message("chan", 100)),
            testing::frame_of(420, "chan"));
  EXPECT_EQ(testing::parts(encode_channel_ban_list_entry("bob", "reason", 100)),
            testing::frame_of(421, "bob reason"));
}

}  // namespace
}  // namespace korvane::protocol
