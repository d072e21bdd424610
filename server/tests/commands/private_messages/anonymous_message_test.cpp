// The anonymous private message: who may send it, who may receive it, the refusals byte for
// byte, the cut of a long text and the link route.

#include <gtest/gtest.h>

#include "message_test_support.hpp"

namespace korvane::private_messages::testing {
namespace anonymous_message_tests {

constexpr std::uint64_t kMsgOffCategory = 0x20000;

class AnonymousMessageTest : public MessageFixture {};

TEST_F(AnonymousMessageTest, OnlyAnEliteReachesOnlyLeechesAndUsers) {
  const auto admin = online("boss", 1, {.level = 3});
  const auto elite = online("top", 2, {.level = 4});
  (void)online("bob", 3, {.hidden = kMsgOffCategory});
  (void)online("bob", 4, {.utf8 = true, .hidden = kMsgOffCategory});
  (void)online("mod", 5, {.level = 2});
  (void)online("leech", 6, {.level = 0});
  const struct {
    std::string name;
    session_registry::SessionHandle sender;
    std::string payload;
    Lines reply;
    std::vector<std::uint8_t> queues;  // each receives one frame
  } cases[] = {
      {"admin", admin, "bob hello", {"404 permission denied"}, {}},
      {"elite to a user, MSG off everywhere", elite, "bob hello \x82\xa0", {}, {3, 4}},
      {"elite to a leech, quoted name", elite, "\"leech\" hi", {}, {6}},
      {"elite to a moderator", elite, "mod hello", {"404 permission denied"}, {}},
      {"unknown name", elite, "carol hello", {"404 user carol is not online"}, {}},
      {"name not CP932", elite, "c\x82 hello", {"404 user c\x82 is not online"}, {}},
      {"no argument", elite, "", {"404 Invalid arguments"}, {}},
      {"target only", elite, "bob", {}, {}},
      {"blank message", elite, "bob  \t ", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send_anonymous(c.sender, c.payload), c.reply);
    for (std::uint8_t n = 1; n <= 6; ++n) {
      const bool wanted = std::ranges::find(c.queues, n) != c.queues.end();
      EXPECT_EQ(taken(n).size(), wanted ? 1U : 0U) << "queue " << int(n);
    }
  }
  (void)send_anonymous(elite, "bob hello \x82\xa0");
  EXPECT_EQ(taken(3), Lines{"205 Server hello \x82\xa0"});
  EXPECT_EQ(taken(4), Lines{"205 Server hello \xe3\x81\x82"});
}

TEST_F(AnonymousMessageTest, ALongTextIsCutAtTheLastWholeCharacterThatFits) {
  const auto elite = online("top", 1, {.level = 4});
  (void)online("bob", 2);
  // 512 bytes of payload: "Server " and 505 bytes of text; of double-byte characters only the
  // first 252 fit, the 505th byte would be a lead byte alone.
  std::string text;
  while (text.size() < 700) text += "\x82\xa0";
  byte_limit->store(1000);
  EXPECT_EQ(send_anonymous(elite, "bob " + text), Lines{});
  const auto got = taken(2);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0], "205 Server " + text.substr(0, 504));
  // Over privateMessageByteLimit: dropped without a reply.
  byte_limit->store(100);
  EXPECT_EQ(send_anonymous(elite, "bob " + text), Lines{});
  EXPECT_TRUE(taken(2).empty());
}

// The length limit counts the bytes as received; a text the recipient's encoding cannot carry is
// dropped; refusals follow the reply route even for a sender that hides error messages.
TEST_F(AnonymousMessageTest, LimitEncodingAndReplyRoute) {
  const auto elite = online("top", 1, {.level = 4, .utf8 = true});
  const auto quiet_elite = online("qtop", 2, {.level = 4, .hidden = 0x2});
  const auto quiet_admin = online("qboss", 3, {.level = 3, .hidden = 0x2});
  (void)online("bob", 4);
  (void)online("mod", 5, {.level = 2});
  byte_limit->store(5);
  const protocol::NoticeTarget via_operserv{protocol::NoticeSender::OperServ};
  const struct {
    const char* name;
    session_registry::SessionHandle sender;
    std::string payload;
    bool utf8;
    std::optional<protocol::NoticeTarget> route;
    Lines reply;
    std::size_t delivered;
  } cases[] = {
      {"exactly the limit", elite, "bob 12345", true, std::nullopt, {}, 1},
      {"one byte over", elite, "bob 123456", true, std::nullopt, {}, 0},
      {"no CP932 form for the recipient", elite, "bob \xf0\x9f\x98\x80", true, std::nullopt, {}, 0},
      {"quiet, no route", quiet_admin, "bob hi", false, std::nullopt, {}, 0},
      {"quiet, through a route", quiet_admin, "bob hi", false, via_operserv, {"205 OperServ permission denied"}, 0},
      {"quiet elite to a moderator, through a route", quiet_elite, "mod hi", false, via_operserv,
       {"205 OperServ permission denied"}, 0},
      {"quiet elite, unknown user, through a channel", quiet_elite, "carol hi", false,
       protocol::ChannelNoticeTarget{"#room"}, {"403 #room Server user carol is not online"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnonymousMessageFields fields{c.payload, c.sender, c.utf8, c.route};
    auto reply = rt::block_on(runtime, send_anonymous_private_message(context(), std::move(fields)));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(frame_lines(*reply), c.reply);
    EXPECT_EQ(taken(4).size(), c.delivered);
    EXPECT_TRUE(taken(5).empty());
  }
}

TEST_F(AnonymousMessageTest, ALinkedUserGetsItThroughTheLink) {
  const auto elite = online("top", 1, {.level = 4});
  remote_user("Dave", 1, 0);
  remote_user("Eve", 2, 0);
  link_routes();
  EXPECT_EQ(send_anonymous(elite, "dave hi \xe3\x81\x82", true), Lines{});
  EXPECT_EQ(route->routed, Lines{"Dave 205 Server hi \x82\xa0"});
  EXPECT_EQ(send_anonymous(elite, "eve hi"), Lines{"404 permission denied"});
}

}  // namespace anonymous_message_tests
}  // namespace korvane::private_messages::testing
