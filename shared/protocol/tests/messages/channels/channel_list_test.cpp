#include "messages/channels/channel_list.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::frame_of;
using testing::parts;

TEST(ChannelList, EntriesAndEnds) {
  EXPECT_EQ(parts(encode_channel_list_entry("chat", 12, "hello world", 100)),
            frame_of(618, "chat 12 hello world"));
  EXPECT_EQ(parts(encode_channel_list_end(100)), frame_of(617, ""));
  EXPECT_EQ(parts(encode_all_channels_list_end(100)), frame_of(827, ""));
}

TEST(AllChannelsList, TopicFollowsTheWireArgumentRule) {
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"hello world", "chat 1 2 3 4 Qhello worldQ"},
      {"", "chat 1 2 3 4 QQ"},
      {" \t", "chat 1 2 3 4 QQ"},
      {"hello", "chat 1 2 3 4 hello"},
  };
  for (const auto& [topic, payload] : cases) {
    EXPECT_EQ(parts(encode_all_channels_list_entry({"chat", 1, 2, 3, 4, topic}, 100)),
              frame_of(828, payload))
        << topic;
  }
  EXPECT_EQ(encode_all_channels_list_entry({"chat", 1, 2, 3, 4, "x"}, 65536).error().kind,
            FrameErrorKind::MaxPayloadExceedsWireLimit);
}

}  // namespace
}  // namespace korvane::protocol
