#include "commands/operator_notices/wallops/wallop_relay.hpp"
#include "operator_notices_test_support.hpp"

namespace korvane::operator_notices {
namespace {

class WallopRelay : public testing::OnlineSessions {
 protected:
  testing::RecordingLinks links;
};

TEST_F(WallopRelay, WallopsReachOperatorsAndAnnouncementsReachEveryone) {
  const auto user = online("user", 1, {.level = 1});
  const auto mod = online("mod", 2, {.level = 2});
  online("quiet", 3, {.level = 3, .hidden = notice_category::kWallop | notice_category::kAnnounce});
  const auto admin = online("admin", 4, {.level = 3});

  auto denied = relay_client_wallop(context(), &links, user, "hi", true);
  ASSERT_TRUE(denied);
  ASSERT_EQ(denied->size(), 1u);
  EXPECT_EQ((*denied)[0].view().substr(4), "permission denied");

  ASSERT_TRUE(relay_client_wallop(context(), &links, mod, "hello ops", true)->empty());
  EXPECT_TRUE(taken(1).empty());
  EXPECT_EQ(taken(2), std::vector<std::string>{"mod hello ops"});
  EXPECT_TRUE(taken(3).empty());
  EXPECT_EQ(taken(4), std::vector<std::string>{"mod hello ops"});

  EXPECT_EQ(relay_client_announcement(context(), &links, mod, "x", true)->size(), 1u);
  ASSERT_TRUE(relay_client_announcement(context(), &links, admin, "all", true)->empty());
  EXPECT_EQ(taken(1), std::vector<std::string>{"admin all"});
  EXPECT_EQ(taken(2), std::vector<std::string>{"admin all"});
  EXPECT_TRUE(taken(3).empty());
  EXPECT_EQ(taken(4), std::vector<std::string>{"admin all"});

  EXPECT_EQ(links.relayed, (std::vector<std::string>{"627|mod|hello ops|0", "628|admin|all|0"}));
  ASSERT_EQ(log->events.size(), 2u);
  EXPECT_EQ(log->events[0].text, "<mod> hello ops");
  EXPECT_EQ(log->events[0].category, notice_category::kWallop);
}

TEST_F(WallopRelay, ADeniedSenderHidingErrorsGetsNothing) {
  const auto user = online("user", 1, {.level = 1, .hidden = notice_category::kError});
  EXPECT_TRUE(relay_client_wallop(context(), &links, user, "hi", true)->empty());
  EXPECT_TRUE(links.relayed.empty());
}

TEST_F(WallopRelay, ALongTextIsCutPerRecipientEncoding) {
  const auto mod = online("mod", 1, {.level = 2, .utf8 = false});
  online("utf", 2, {.level = 2, .utf8 = true});
  // 20 "あ" from a CP932 sender: 40 bytes in CP932, 60 in UTF-8; limit 30 leaves 26 for the text.
  std::string payload;
  for (int i = 0; i < 20; ++i) payload += "\x82\xA0";
  ASSERT_TRUE(relay_client_wallop(context(30), &links, mod, payload, false));
  const auto cp932 = taken(1);
  const auto utf8 = taken(2);
  ASSERT_EQ(cp932.size(), 1u);
  ASSERT_EQ(utf8.size(), 1u);
  EXPECT_EQ(cp932[0], "mod " + payload.substr(0, 26));
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += "\xE3\x81\x82";
  EXPECT_EQ(utf8[0], "mod " + eight);
  // The links get the whole text.
  ASSERT_EQ(links.relayed.size(), 1u);
  EXPECT_EQ(links.relayed[0].size(), std::string("627|mod||0").size() + 60);
}

TEST_F(WallopRelay, NothingHappensForEmptyUndecodableOrUnfittablePayloads) {
  const auto mod = online("mod", 1, {.level = 2, .utf8 = false});
  EXPECT_TRUE(relay_client_wallop(context(), &links, mod, "", false)->empty());
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(relay_client_wallop(context(), &links, mod, "\x82", false)->empty());
  EXPECT_EQ(lines, std::vector<std::string>{"OPENNAP_CLIENT_WALLOP_DEGRADED error_id=text-decoding"});
  EXPECT_TRUE(links.relayed.empty());
  EXPECT_TRUE(log->events.empty());
  lines.clear();
  // The sender name leaves no room for any text.
  EXPECT_TRUE(relay_client_wallop(context(4), &links, mod, "hi", false)->empty());
  EXPECT_EQ(lines, std::vector<std::string>{"OPENNAP_CLIENT_WALLOP_DEGRADED error_id=payload-too-large"});
  EXPECT_TRUE(taken(1).empty());
}

TEST_F(WallopRelay, ASenderThatIsGoneGetsNothingAndAPoisonedRegistryIsAnError) {
  const auto mod = online("mod", 1, {.level = 2});
  ASSERT_TRUE(registry->unregister_session(mod, false).has_value());
  EXPECT_TRUE(relay_client_wallop(context(), &links, mod, "hi", true)->empty());
  registry->poison_state_for_test();
  EXPECT_FALSE(relay_client_wallop(context(), &links, mod, "hi", true).has_value());
}

}  // namespace
}  // namespace korvane::operator_notices
