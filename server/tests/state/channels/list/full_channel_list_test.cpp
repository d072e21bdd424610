#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../membership/registry_fixture.hpp"
#include "state/channels/list/channel_list_reply.hpp"

namespace korvane::channel_list {
namespace {

using channel_membership::ChannelMembershipError;
using channel_membership::ChannelRecord;
using channel_membership::testing::member;

constexpr std::size_t kLimit = 2048;

struct Frame {
  std::uint16_t type = 0;
  std::string payload;
  friend bool operator==(const Frame&, const Frame&) = default;
};

std::vector<Frame> frames_of(const std::vector<protocol::Bytes>& frames) {
  std::vector<Frame> out;
  for (const auto& frame : frames) {
    const auto bytes = frame.view();
    const auto type = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[2]) |
                                                 (static_cast<std::uint8_t>(bytes[3]) << 8));
    out.push_back(Frame{type, std::string(bytes.substr(4))});
  }
  return out;
}

struct FullChannelListTest : channel_membership::testing::RegistryFixture, ::testing::Test {};

TEST_F(FullChannelListTest, EveryChannelInCreationOrderThenTheEnd) {
  add("#zeta", [](ChannelRecord& r) {
    r.topic = "hello world";
    r.registered = true;
    r.min_level = 2;
    r.member_limit = 40;
    r.is_private = true;
    r.linked_member_counts = {{1, 3}};
  });
  add("#alpha", [](ChannelRecord& r) { r.topic = ""; });
  add("#blank", [](ChannelRecord& r) { r.topic = " \t"; });
  add("#word", [](ChannelRecord& r) { r.topic = "one"; });
  join("#zeta", member("alice", 1));
  const auto frames = render_full_channel_list(registry, false, kLimit);
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames_of(*frames), (std::vector<Frame>{
                                    {828, "#zeta 4 1 2 40 \"hello world\""},
                                    {828, "#alpha 0 0 1 100 \"\""},
                                    {828, "#blank 0 0 1 100 \"\""},
                                    {828, "#word 0 0 1 100 one"},
                                    {827, ""},
                                }));
  const auto records = snapshot_full_channel_list(registry);
  ASSERT_TRUE(records);
  EXPECT_EQ(records->front(), (FullChannelListRecord{"#zeta", "hello world", 4, 1, 2, 40}));
}

TEST_F(FullChannelListTest, AnEmptyRegistryAnswersTheEndAlone) {
  const auto frames = render_full_channel_list(registry, false, kLimit);
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames_of(*frames), (std::vector<Frame>{{827, ""}}));
}

// No partial list: a channel the session's encoding cannot show fails the whole answer.
TEST_F(FullChannelListTest, ATextWithoutAFormInTheEncodingFailsTheWholeList) {
  add("#first");
  add("#second", [](ChannelRecord& r) { r.topic = "\xf0\x9f\x98\x80"; });
  const auto cp932 = render_full_channel_list(registry, false, kLimit);
  ASSERT_FALSE(cp932);
  EXPECT_EQ(cp932.error(), ChannelMembershipError::Encoding);
  const auto utf8 = render_full_channel_list(registry, true, kLimit);
  ASSERT_TRUE(utf8);
  EXPECT_EQ(utf8->size(), 3u);
  // A frame too small for an entry fails the same way.
  EXPECT_EQ(render_full_channel_list(registry, true, 8).error(), ChannelMembershipError::Encoding);
}

}  // namespace
}  // namespace korvane::channel_list
