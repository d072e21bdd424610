#include "messages/transfers/link_speed.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

TEST(LinkSpeedWord, NamesTheTableAndUnknownOtherwise) {
  const std::vector<std::pair<std::uint64_t, std::string_view>> cases = {
      {0, "Unknown"}, {1, "14.4"}, {4, "56K"},      {6, "ISDN-128K"},
      {10, "T3"},     {11, "Unknown"}, {255, "Unknown"}};
  for (const auto& [speed, word] : cases) EXPECT_EQ(link_speed_word(speed), word) << speed;
}

TEST(LinkSpeedReply, WritesUserAndSpeed) {
  EXPECT_EQ(testing::parts(encode_link_speed_reply("bob", 10, 100)),
            testing::frame_of(601, "bob 10"));
}

}  // namespace
}  // namespace korvane::protocol
