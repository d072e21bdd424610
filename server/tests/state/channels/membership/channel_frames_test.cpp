#include "state/channels/membership/texts/channel_frames.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/channels/store/registered_channel.hpp"
#include "state/channels/membership/texts/channel_motd.hpp"

namespace korvane::channel_membership {
namespace {

using protocol_text::ProtocolLocale;

constexpr std::size_t kLimit = 2048;
const std::string kEmoji = "\xf0\x9f\x98\x80";  // no CP932 form

std::uint16_t type_of(const protocol::Bytes& frame) {
  const auto view = frame.view();
  return static_cast<std::uint16_t>(static_cast<unsigned char>(view[2]) | (static_cast<unsigned char>(view[3]) << 8));
}
std::string payload_of(const protocol::Bytes& frame) { return std::string(frame.view().substr(4)); }

TEST(ChannelFrames, MemberFrame) {
  const ChannelPresenceEntry entry{"[7]Anonymous", 0, false, 3};
  const auto frame = build_channel_member_frame(406, "#room", entry, false, kLimit);
  ASSERT_TRUE(frame);
  EXPECT_EQ(type_of(*frame), 406);
  EXPECT_EQ(payload_of(*frame), "#room [7]Anonymous 0 3");
  EXPECT_EQ(build_channel_member_frame(407, "#room", entry, false, 10),
            std::unexpected(ChannelMembershipError::Encoding));
}

TEST(ChannelFrames, TextKinds) {
  struct Case {
    ChannelTextKind kind;
    std::uint16_t type;
    std::string payload;
  };
  const Case cases[] = {
      {ChannelTextKind::PublicMessage, 403, "#room bob hi there"},
      {ChannelTextKind::OperatorsOnly, 404, "bob [ops/#room]: hi there"},
      {ChannelTextKind::ChannelEcho, 404, "#room bob hi there"},
  };
  for (const auto& c : cases) {
    const auto frame = build_channel_text_frame(c.kind, "#room", "bob", "hi there", true, kLimit);
    ASSERT_TRUE(frame);
    EXPECT_EQ(type_of(*frame), c.type);
    EXPECT_EQ(payload_of(*frame), c.payload);
  }
  const auto emote = build_channel_text_frame(ChannelTextKind::Emote, "#room", "bob", "\"waves\"", true, kLimit);
  ASSERT_TRUE(emote);
  EXPECT_EQ(type_of(*emote), 824);
}

TEST(ChannelFrames, NameOutsideCp932FailsOnlyForCp932Recipients) {
  const std::string channel = "#" + kEmoji;
  const ChannelPresenceEntry entry{"bob", 1, false, 0};
  EXPECT_EQ(build_channel_member_frame(406, channel, entry, false, kLimit),
            std::unexpected(ChannelMembershipError::Encoding));
  EXPECT_TRUE(build_channel_member_frame(406, channel, entry, true, kLimit));
  for (const auto kind : {ChannelTextKind::PublicMessage, ChannelTextKind::Emote, ChannelTextKind::OperatorsOnly,
                          ChannelTextKind::ChannelEcho}) {
    EXPECT_FALSE(build_channel_text_frame(kind, channel, "bob", "x", false, kLimit));
    EXPECT_FALSE(build_channel_text_frame(kind, "#room", "bob", kEmoji, false, kLimit));
    EXPECT_TRUE(build_channel_text_frame(kind, channel, "bob", "x", true, kLimit));
  }
  EXPECT_FALSE(build_server_chanop_frame(ProtocolLocale::En, channel, "srv", std::nullopt, false, kLimit));
  EXPECT_TRUE(build_channel_motd_frames(channel, "x", false, kLimit).empty());
  EXPECT_EQ(build_channel_motd_frames(channel, "x", true, kLimit).size(), 1u);
}

TEST(ChannelFrames, ServerChanopNotice) {
  const auto named = build_server_chanop_frame(ProtocolLocale::En, "#room", "hub", "carol", false, kLimit);
  ASSERT_TRUE(named);
  EXPECT_EQ(type_of(*named), 403);
  EXPECT_EQ(payload_of(*named), "#room Server Server hub set carol as operator on channel #room.");
  const auto self = build_server_chanop_frame(ProtocolLocale::En, "#room", "hub", std::nullopt, false, kLimit);
  ASSERT_TRUE(self);
  EXPECT_EQ(payload_of(*self), "#room Server Server hub set you as operator on channel #room.");
}

TEST(ChannelFrames, DefaultMotdSendsTwoQuotedLines) {
  const std::string motd = channel::render_default_channel_motd(ProtocolLocale::En, "#room");
  const auto frames = build_channel_motd_frames("#room", motd, false, kLimit);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(payload_of(frames[0]), "#room Server \"Welcome to the #room channel.\"");
  EXPECT_EQ(payload_of(frames[1]), "#room Server \"Type `>help` for list of built-in commands.\"");
  for (const auto& frame : frames) EXPECT_EQ(type_of(frame), 824);

  const std::string japanese = channel::render_default_channel_motd(ProtocolLocale::JaJp, "#room");
  EXPECT_NE(japanese.find("; 形式はmotdファイルと同じです。\n; 二重引用符は使えません。\n"), std::string::npos);
  EXPECT_TRUE(japanese.ends_with("\">help\"で内部コマンドの一覧が見れます。"));
}

TEST(ChannelFrames, MotdLines) {
  const auto frames = build_channel_motd_frames("#room", "a\r\n\r\nb\r\n", false, kLimit);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(payload_of(frames[0]), "#room Server \"a\"");
  EXPECT_EQ(payload_of(frames[1]), "#room Server \"\"");
  EXPECT_EQ(payload_of(frames[2]), "#room Server \"b\"");
  // A line that cannot be encoded is left out; the others still go, in order.
  const auto skipped = build_channel_motd_frames("#room", "a\n" + kEmoji + "\nb", false, kLimit);
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(payload_of(skipped[1]), "#room Server \"b\"");
}

}  // namespace
}  // namespace korvane::channel_membership
