#include "messages/channels/channel_membership.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::frame_of;
using testing::msg;
using testing::parts;
using testing::q;

TEST(ChannelUserListRequest, TakesTheFirstArgument) {
  EXPECT_EQ(decode_channel_user_list_request(msg(830, "music"))->channel, "music");
  EXPECT_EQ(decode_channel_user_list_request(msg(830, "music extra"))->channel, "music");
  EXPECT_TRUE(decode_channel_user_list_request(msg(830, "")).refused());
  EXPECT_TRUE(decode_channel_user_list_request(msg(829, "music")).not_this_message());
}

struct KickCase {
  std::string payload;
  std::string reason;
};

TEST(ChannelKick, ReasonIsTheRestFromTheThirdArgument) {
  const std::vector<KickCase> cases = {
      {"music bob", ""},
      {"music bob too loud", "too loud"},
      {"music bob Qtoo loudQ", "too loud"},
      {"music bob Qtoo loudQ again", "Qtoo loudQ again"},
      {"music bob ", ""},
  };
  for (const auto& c : cases) {
    const auto kick = decode_channel_kick(msg(829, c.payload));
    ASSERT_TRUE(kick.ok()) << c.payload;
    EXPECT_EQ(kick->channel, "music");
    EXPECT_EQ(kick->user, "bob");
    EXPECT_EQ(kick->reason, q(c.reason)) << c.payload;
  }
  EXPECT_TRUE(decode_channel_kick(msg(829, "music")).refused());
}

TEST(ChannelMembershipEncoders, WriteTheirLayouts) {
  EXPECT_EQ(parts(encode_channel_member_message(825, "music", "bob", 1234, 10, 100)),
            frame_of(825, "music bob 1234 10"));
  EXPECT_EQ(parts(encode_channel_member_message(kChannelMemberJoinedType, "music", "bob", 0, 0,
                                                100)),
            frame_of(406, "music bob 0 0"));
  EXPECT_EQ(parts(encode_channel_user_list_entry("m", "b", 1, 255, 100)),
            frame_of(825, "m b 1 255"));
  EXPECT_EQ(parts(encode_channel_topic("music", "", 100)), frame_of(410, "music "));
  EXPECT_EQ(parts(encode_channel_topic("music", "late night", 100)),
            frame_of(410, "music late night"));
  EXPECT_EQ(parts(encode_channel_name_message(kChannelJoinAckType, "music", 100)),
            frame_of(405, "music"));
  EXPECT_EQ(parts(encode_channel_user_list_end(100)), frame_of(830, ""));
  EXPECT_EQ(encode_channel_invite("alice", "music", "").payload, q("alice music QQ 0 0"));
  EXPECT_EQ(encode_channel_invite("alice", "music", "late night"),
            msg(430, "alice music Qlate nightQ 0 0"));
}

TEST(ChannelMembershipEncoders, PassFrameErrorsThrough) {
  EXPECT_EQ(encode_channel_user_list_end(65536).error().kind,
            FrameErrorKind::MaxPayloadExceedsWireLimit);
  EXPECT_EQ(encode_channel_topic("music", "topic", 5).error().kind,
            FrameErrorKind::PayloadTooLarge);
}

}  // namespace
}  // namespace korvane::protocol
