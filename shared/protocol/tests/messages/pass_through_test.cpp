#include "messages/pass_through.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::msg;

TEST(PassThrough, EachDecoderRecognisesOnlyItsType) {
  const std::vector<std::pair<std::uint16_t, Decoded<Bytes> (*)(const WireMessage&)>> decoders =
      {{810, decode_set_config_variable},
       {8109, decode_console_command},
       {8123, decode_client_blocklist},
       {8127, decode_all_remote_variables},
       {8004, decode_link_remote_disconnect}};
  for (const auto& [type, decode] : decoders) {
    EXPECT_EQ(*decode(msg(type, "a  b ")), "a  b ") << type;
    EXPECT_EQ(*decode(msg(type, "")), "") << type;
    EXPECT_TRUE(decode(msg(static_cast<std::uint16_t>(type + 1), "x")).not_this_message());
  }
}

TEST(FixedReplies, AnswerOnlyTheirType) {
  EXPECT_EQ(testing::parts(**answer_resume_request(msg(215, "anything"), 100)),
            testing::frame_of(217, ""));
  EXPECT_EQ(testing::parts(**answer_zero_counters_request(msg(10123, "x"), 100)),
            testing::frame_of(10124, "0 0 0 0 0"));
  EXPECT_FALSE(answer_resume_request(msg(216, ""), 100).has_value());
  EXPECT_FALSE(answer_zero_counters_request(msg(215, ""), 100).has_value());
  EXPECT_FALSE(answer_zero_counters_request(msg(10123, ""), 8)->has_value());
}

}  // namespace
}  // namespace korvane::protocol
