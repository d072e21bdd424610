// Channel operator messages: who receives them and in which frame style.

#include "state/channels/traffic/operator_messages.hpp"

#include <gtest/gtest.h>

#include "state/channels/traffic/text_case.hpp"
#include "traffic_fixture.hpp"

namespace korvane::channel_membership::operator_messages_tests {
namespace {

struct OperatorMessagesTest : traffic_testing::TrafficFixture, ::testing::Test {
  void SetUp() override {
    add_channel("#jazz", [](ChannelRecord& record) { record.operators = {"Opal"}; });
    seat("#jazz", {"opal", 1, 1});  // in the operator list
    seat("#jazz", {"plain", 2, 1});
    seat("#jazz", {"mod", 3, 2});
  }
  ChannelOperatorMessage message(std::string_view text, bool emote, bool notice_style) {
    ChannelOperatorMessage m;
    m.sender = "mod";
    m.sender_level = 2;
    m.channel = "#jazz";
    m.text = text;
    m.payload = "#jazz x";
    m.utf8 = true;
    m.emote = emote;
    m.ops_notice_style = notice_style;
    return m;
  }
};

TEST_F(OperatorMessagesTest, OnlyOperatorsReceiveItInTheStyleOfTheMessage) {
  struct Case {
    bool emote;
    bool notice_style;
    const char* frame;
  };
  for (const Case& c : {Case{false, false, "403:#jazz ops/mod hi"}, Case{true, false, "824:#jazz ops/mod hi"},
                        Case{false, true, "404:mod [ops/#jazz]: hi"}, Case{true, true, "404:#jazz ops/mod hi"}}) {
    SCOPED_TRACE(c.frame);
    ASSERT_TRUE(deliver_channel_operator_message(registry, message("hi", c.emote, c.notice_style)).has_value());
    EXPECT_EQ(received(1), (std::vector<std::string>{c.frame}));
    EXPECT_TRUE(received(2).empty());
    EXPECT_EQ(received(3), (std::vector<std::string>{c.frame}));
  }
}

// A cloaked sender stays hidden from operators below Moderator.
TEST_F(OperatorMessagesTest, ACloakedSenderIsOperatorToOperatorsBelowModerator) {
  auto m = message("hi", false, false);
  m.sender_cloaked = true;
  ASSERT_TRUE(deliver_channel_operator_message(registry, m).has_value());
  EXPECT_EQ(received(1), (std::vector<std::string>{"403:#jazz ops/Operator hi"}));
  EXPECT_EQ(received(3), (std::vector<std::string>{"403:#jazz ops/Cloaked/mod hi"}));
  m.ops_notice_style = true;
  ASSERT_TRUE(deliver_channel_operator_message(registry, m).has_value());
  EXPECT_EQ(received(1), (std::vector<std::string>{"404:Operator [ops/#jazz]: hi"}));
}

TEST_F(OperatorMessagesTest, TheRefusals) {
  using E = ChannelOperatorMessageError;
  const auto refusal = [&](ChannelOperatorMessage m) -> std::optional<E> {
    auto outcome = deliver_channel_operator_message(registry, m);
    if (outcome) return std::nullopt;
    const auto* error = std::get_if<E>(&outcome.error());
    return error ? std::optional<E>(*error) : std::nullopt;
  };
  auto missing = message("hi", false, false);
  missing.channel = "#none";
  EXPECT_EQ(refusal(missing), E::NoSuchChannel);
  missing.channel = "#a\nb";
  EXPECT_EQ(refusal(missing), E::NoSuchChannel);
  auto plain = message("hi", false, false);
  plain.sender = "plain";
  plain.sender_level = 1;
  EXPECT_EQ(refusal(plain), E::NotChannelOperator);
  EXPECT_EQ(refusal(message("1234 !!", true, false)), E::NoCasedLetter);
  EXPECT_EQ(refusal(message("1234 a", true, false)), std::nullopt);
}

TEST(TextCase, CasedLettersAndShouting) {
  EXPECT_FALSE(has_cased_letter("123 !? \xe3\x81\x82"));
  EXPECT_TRUE(has_cased_letter("12a"));
  EXPECT_TRUE(has_cased_letter("\xd0\x96"));  // Cyrillic capital zhe
  EXPECT_EQ(lowered_when_shouted("HELLO \xc3\x84"), "hello \xc3\xa4");
  EXPECT_EQ(lowered_when_shouted("Hello"), std::nullopt);
}

}  // namespace
}  // namespace korvane::channel_membership::operator_messages_tests
