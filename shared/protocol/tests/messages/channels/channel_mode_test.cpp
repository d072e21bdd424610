#include "messages/channels/channel_mode.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::msg;
using testing::q;

struct ReasonCase {
  std::string payload;
  std::optional<std::pair<std::string, std::string>> record;  // none: refused
};

TEST(ChannelWithReason, ClearAndDropSplitAtWhitespace) {
  const std::vector<ReasonCase> cases = {
      {"chat", {{"chat", ""}}},
      {"  chat   too noisy ", {{"chat", "too noisy "}}},
      {"chat Qtoo noisyQ", {{"chat", "too noisy"}}},
      {"chat Qtoo QnoisyQ", {{"chat", "Qtoo QnoisyQ"}}},
      {"chat QQ", {{"chat", ""}}},
      {"chat Q", {{"chat", "Q"}}},
      {"chat\tQaQ b", {{"chat", "QaQ b"}}},
      {"", std::nullopt},
      {"\t ", std::nullopt},
  };
  for (const std::uint16_t type : {820, 10207}) {
    for (const auto& c : cases) {
      const auto message = msg(type, c.payload);
      const auto decoded =
          type == 820 ? decode_clear_channel(message) : decode_drop_channel(message);
      ASSERT_EQ(decoded.ok(), c.record.has_value()) << c.payload;
      if (!c.record) {
        EXPECT_TRUE(decoded.refused());
        continue;
      }
      EXPECT_EQ(decoded->channel, c.record->first);
      EXPECT_EQ(decoded->reason, q(c.record->second)) << c.payload;
    }
  }
  EXPECT_TRUE(decode_drop_channel(msg(820, "chat")).not_this_message());
  EXPECT_TRUE(decode_clear_channel(msg(10207, "chat")).not_this_message());
}

TEST(ChannelWithReason, FieldsAreCopies) {
  const auto message = msg(820, "chat why");
  const auto decoded = decode_clear_channel(message);
  EXPECT_NE(decoded->channel.data(), message.payload.data());
}

TEST(ChannelModeCommand, ChannelThenModeWords) {
  const auto mode = decode_channel_mode(msg(10209, "chat +m -t"));
  ASSERT_TRUE(mode.ok());
  EXPECT_EQ(mode->channel, "chat");
  ASSERT_EQ(mode->modes.size(), 2u);
  EXPECT_EQ(mode->modes[0], "+m");
  EXPECT_EQ(mode->modes[1], "-t");
  EXPECT_TRUE(decode_channel_mode(msg(10209, "chat"))->modes.empty());
  EXPECT_TRUE(decode_channel_mode(msg(10209, " \t\r\n")).refused());
  const auto vertical_tab = decode_channel_mode(msg(10209, "chat +m\x0b-t"));
  ASSERT_EQ(vertical_tab->modes.size(), 1u);
  EXPECT_EQ(vertical_tab->modes[0], "+m\x0b-t");
}

TEST(LinkedChannelCommands, NeverRefuse) {
  EXPECT_TRUE(decode_linked_channel_clear(msg(8028, "chat")).not_this_message());
  const auto clear = decode_linked_channel_clear(msg(8028, "chat spam extra"));
  EXPECT_EQ(clear->channel, "chat");
  EXPECT_EQ(clear->second, "spam");
  const auto plain = decode_linked_channel_mode(msg(8002, "chat"));
  EXPECT_EQ(plain->channel, "chat");
  EXPECT_EQ(plain->mode_text, "");
  EXPECT_EQ(decode_linked_channel_mode(msg(8002, "chat +m +t"))->mode_text, "+m +t");
  EXPECT_TRUE(decode_linked_channel_mode(msg(8002, "")).not_this_message());
}

TEST(WholePayloadExtensions, ReturnThePayloadByteForByte) {
  EXPECT_EQ(*decode_server_allowed_request(msg(8122, "")), "");
  EXPECT_EQ(*decode_server_allowed_request(msg(8122, " a b ")), " a b ");
  EXPECT_EQ(decode_server_reboot_request(msg(8128, "pw"))->expose(), "pw");
  EXPECT_TRUE(decode_server_reboot_request(msg(8122, "pw")).not_this_message());
}

TEST(Echo, AnswersTypeFourWithItself) {
  const auto echo = encode_echo_frame(msg(4, "abc"), 100);
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(testing::parts(*echo), testing::frame_of(4, "abc"));
  EXPECT_FALSE(encode_echo_frame(msg(5, "abc"), 100).has_value());
  EXPECT_EQ(encode_echo_frame(msg(4, "abc"), 2)->error().kind, FrameErrorKind::PayloadTooLarge);
}

}  // namespace
}  // namespace korvane::protocol
