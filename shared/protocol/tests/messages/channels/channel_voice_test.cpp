#include "messages/channels/channel_voice.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::msg;

TEST(VoiceChange, ChannelThenUsersSplitAtWhitespace) {
  for (const std::string payload : {"chat bob alice", "chat  \tbob\nalice ", " chat bob alice"}) {
    const auto change = decode_channel_voice_change(msg(10211, payload));
    ASSERT_TRUE(change.ok()) << payload;
    EXPECT_EQ(change->channel, "chat");
    ASSERT_EQ(change->users.size(), 2u);
    EXPECT_EQ(change->users[0], "bob");
    EXPECT_EQ(change->users[1], "alice");
    EXPECT_EQ(change->kind, VoiceChangeKind::Give);
  }
  EXPECT_EQ(decode_channel_voice_change(msg(10212, "chat QbobQ"))->users[0], testing::q("QbobQ"));
  EXPECT_EQ(decode_channel_voice_change(msg(10212, "c u"))->kind, VoiceChangeKind::Take);
  EXPECT_TRUE(decode_channel_voice_change(msg(10212, "chat")).refused());
  EXPECT_TRUE(decode_channel_voice_change(msg(10211, "")).refused());
  EXPECT_TRUE(decode_channel_voice_change(msg(10213, "a b")).not_this_message());
}

TEST(LinkVoiceState, ReadsFlagsExactly) {
  const auto state = decode_link_voice_state(msg(8009, "chat bob 1700000000 1 0"));
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->channel, "chat");
  EXPECT_EQ(state->member, "bob");
  EXPECT_EQ(state->number, "1700000000");
  EXPECT_TRUE(state->first_flag);
  EXPECT_FALSE(state->second_flag);
  EXPECT_FALSE(decode_link_voice_state(msg(8009, "chat bob 5 yes 1"))->first_flag);
  EXPECT_FALSE(decode_link_voice_state(msg(8009, "chat bob 5 10 2"))->second_flag);
  for (const std::string payload : {"chat bob 5 1", "chat QQ 5 1 0", ""}) {
    EXPECT_TRUE(decode_link_voice_state(msg(8009, payload)).not_this_message()) << payload;
  }
  EXPECT_EQ(encode_link_voice_state("chat", "bob", -3, true, false), msg(8009, "chat bob -3 1 0"));
  EXPECT_EQ(encode_link_voice_state("chat", "bob", -3, false, false).payload, "chat bob -3 0 0");
}

}  // namespace
}  // namespace korvane::protocol
