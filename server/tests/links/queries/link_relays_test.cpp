#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_queries_fixture.hpp"

namespace korvane::link_queries::link_relays_test {

using testing::LinkQueriesTest;

class LinkRelays : public LinkQueriesTest {
 protected:
  protocol::Bytes bytes(std::string_view text) { return protocol::Bytes::copy_of(text); }
};

TEST_F(LinkRelays, RelaysToANamedServer) {
  settled_link("cp932-hub", 7, 3, 0);
  settled_link("utf8-hub", 8, 4, 1);
  struct Case {
    std::string name;
    std::uint16_t type;
    std::string server;
    std::string payload;
    std::optional<bool> payload_utf8;  // none: a 750
    bool accepted;
    std::vector<std::string> cp932_link, utf8_link;
  };
  const std::vector<Case> cases = {
      {"a 750 by host", 750, "cp932-hub", "x y", std::nullopt, true, {"750 al x y"}, {}},
      {"a 750 by alias, any case", 750, "ALIAS-UTF8-HUB", "x", std::nullopt, true, {}, {"750 al x"}},
      {"an empty payload", 750, "name-cp932-hub", "", std::nullopt, true, {"750 al "}, {}},
      {"no such server", 750, "elsewhere", "x", std::nullopt, false, {}, {}},
      {"8033 UTF-8 to a CP932 link", 8033, "cp932-hub", "\xE3\x82\xA2", true, true, {"8033 al \x83\x41"}, {}},
      {"8033 without a CP932 form", 8033, "cp932-hub", "\xF0\x9F\x98\x80", true, false, {}, {}},
      {"8033 CP932 to a UTF-8 link", 8033, "utf8-hub", "\x83\x41", false, true, {}, {"8033 al \xE3\x82\xA2"}},
      {"8033 in the link's own form", 8033, "utf8-hub", "\xE3\x82\xA2", true, true, {}, {"8033 al \xE3\x82\xA2"}},
      {"8033 of invalid CP932", 8033, "utf8-hub", "\x83", false, false, {}, {}},
  };
  for (const auto& c : cases) {
    const bool accepted =
        c.payload_utf8 ? rt::block_on(threads, context()->relay_message_8033_to_link(c.server, "al", bytes(c.payload),
                                                                                     *c.payload_utf8))
                       : rt::block_on(threads, context()->relay_message_750_to_link(c.server, "al", bytes(c.payload)));
    EXPECT_EQ(accepted, c.accepted) << c.name;
    EXPECT_EQ(sent(0), c.cp932_link) << c.name;
    EXPECT_EQ(sent(1), c.utf8_link) << c.name;
  }
}

TEST_F(LinkRelays, AServerBehindAPeerIsReachedInARelayEnvelope) {
  settled_link("hub", 7, 3, 0);
  behind("hub", {link_services::testing::announced("far", 9, 7)});
  EXPECT_TRUE(rt::block_on(threads, context()->relay_message_750_to_link("far", "al", bytes("x"))));
  const auto frames = sent(0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].starts_with("8007 ")) << frames[0];
  EXPECT_TRUE(frames[0].ends_with("al x")) << frames[0];
}

TEST_F(LinkRelays, BroadcastSendsTheSameBytesToEveryLink) {
  settled_link("cp932-hub", 7, 3, 0);
  settled_link("utf8-hub", 8, 4, 1);
  rt::block_on(threads, context()->broadcast_message_8033_to_links("\xE3\x82\xA2", bytes("get x"), false));
  const auto first = sent(0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].find("\x83\x41 get x"), std::string::npos);
  EXPECT_EQ(sent(1), first);
}

TEST_F(LinkRelays, WithoutLinksNothingIsSent) {
  context()->set_link_runtime({});
  EXPECT_FALSE(rt::block_on(threads, context()->relay_message_750_to_link("hub", "al", bytes("x"))));
  rt::block_on(threads, context()->broadcast_message_8033_to_links("al", bytes("x"), false));
}

}  // namespace korvane::link_queries::link_relays_test
