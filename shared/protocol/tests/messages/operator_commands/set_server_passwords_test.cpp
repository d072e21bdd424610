#include "messages/operator_commands/set_server_passwords.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::msg;

TEST(ChannelLevelAndLimit, KeepTheSecondArgumentAndItsEnd) {
  const auto level = decode_set_channel_level(msg(823, "music 2"));
  ASSERT_TRUE(level.ok());
  EXPECT_EQ(level->channel, "music");
  EXPECT_EQ(level->level, "2");
  EXPECT_EQ(level->end_offset, 7u);
  const auto quoted = decode_set_channel_level(msg(823, "music Q2Q"));
  EXPECT_EQ(quoted->level, "2");
  EXPECT_EQ(quoted->end_offset, 8u);
  const auto limit = decode_set_channel_limit(msg(826, "music 50 extra"));
  EXPECT_EQ(limit->limit, "50");
  EXPECT_EQ(limit->end_offset, 8u);
  EXPECT_TRUE(decode_set_channel_level(msg(823, "music")).refused());
  EXPECT_TRUE(decode_set_channel_limit(msg(826, "music")).refused());
}

struct TopicCase {
  std::string payload;
  std::optional<std::string> topic;
  std::size_t end_offset;
};

TEST(ChannelTopic, TopicIsTheRestFromTheSecondArgument) {
  const std::vector<TopicCase> cases = {
      {"music", std::nullopt, 5},
      {"music new topic here", "new topic here", 20},
      {"music Qnew topicQ", "new topic", 16},
      {"music Qnew topicQ more", "Qnew topicQ more", 22},
      {"music ", std::nullopt, 5},
  };
  for (const auto& c : cases) {
    const auto topic = decode_channel_topic(msg(410, c.payload));
    ASSERT_TRUE(topic.ok()) << c.payload;
    EXPECT_EQ(topic->channel, "music");
    ASSERT_EQ(topic->topic.has_value(), c.topic.has_value()) << c.payload;
    if (c.topic) {
      EXPECT_EQ(*topic->topic, testing::q(*c.topic));
    }
    EXPECT_EQ(topic->end_offset, c.end_offset) << c.payload;
  }
  EXPECT_TRUE(decode_channel_topic(msg(410, "")).refused());
}

TEST(ChannelInvite, BothTypesGiveUserAndChannel) {
  const auto invite = decode_channel_invite(msg(430, "bob music"));
  const auto channel_first = decode_channel_invite(msg(10210, "music bob"));
  for (const auto* d : {&invite, &channel_first}) {
    ASSERT_TRUE(d->ok());
    EXPECT_EQ((*d)->user, "bob");
    EXPECT_EQ((*d)->channel, "music");
  }
  EXPECT_TRUE(decode_channel_invite(msg(430, "bob")).refused());
  EXPECT_TRUE(decode_channel_invite(msg(431, "bob music")).not_this_message());
}

TEST(ServerPasswordChange, CopiesTheFirstArgument) {
  const auto message = msg(8125, "secret more");
  const auto change = decode_set_server_passwords(message);
  ASSERT_TRUE(change.ok());
  EXPECT_EQ(change->password.expose(), "secret");
  EXPECT_NE(change->password.expose().data(), message.payload.data());
  EXPECT_EQ(decode_set_server_passwords(msg(8125, "Qtwo wordsQ"))->password.expose(), "two words");
  EXPECT_TRUE(decode_set_server_passwords(msg(8125, "")).refused());
}

}  // namespace
}  // namespace korvane::protocol
