#include "commands/login/handlers/login_state_notices.hpp"

#include "login_handlers_test_support.hpp"

namespace korvane::login_handlers {
namespace login_state_notices_test {

using testing::LoginHandlerFixture;

class LoginStateNotices : public LoginHandlerFixture {
 protected:
  std::vector<std::string> own_notices(const session_registry::SessionHandle& session) {
    const auto ctx = context();
    std::vector<std::string> payloads;
    for (const auto& frame : run(send_login_state_notices(ctx, session))) payloads.emplace_back(frame.view().substr(4));
    return payloads;
  }
};

TEST_F(LoginStateNotices, ACloakedAdminIsToldTwiceAndAnnouncedTwice) {
  link_up();
  online("watcher", 1, {.level = 4});
  const auto admin = online("root", 2, {.level = 3, .cloaked = true});
  EXPECT_EQ(own_notices(admin), (std::vector<std::string>{
                                    "Server hub.example set your user level to Admin (3).", "You are now cloaked."}));
  EXPECT_EQ(taken(1), (std::vector<std::string>{"hub.example set root to level 3 (Admin)", "root has cloaked"}));
  // The admin itself is among neither notice's recipients.
  EXPECT_TRUE(taken(2).empty());
  EXPECT_EQ(broadcaster->seen(), (std::vector<std::string>{"wallop 7 hub.example set root to level 3 (Admin)",
                                                           "wallop 11 root has cloaked"}));
}

TEST_F(LoginStateNotices, ALeechIsAnnouncedToThoseWhoWatchLeechesOnly) {
  link_up();
  online("watcher", 1, {.level = 2});
  online("blind", 2, {.level = 2, .hidden = kLeechNoticeCategory});
  const auto leech = online("lee", 3, {.level = 0});
  EXPECT_TRUE(own_notices(leech).empty());
  EXPECT_EQ(taken(1), std::vector<std::string>{"hub.example set lee to level 0 (Leech)"});
  EXPECT_TRUE(taken(2).empty());
  EXPECT_EQ(broadcaster->seen(), std::vector<std::string>{"wallop 22 hub.example set lee to level 0 (Leech)"});
}

// A cloaked User: no level notice, only the cloak ones; in Japanese the own level text of a
// Moderator reads as the catalog's.
TEST_F(LoginStateNotices, ACloakedUserIsToldOnlyOfTheCloakAndTheLanguageIsTheServers) {
  link_up();
  online("watcher", 1, {.level = 4});
  const auto user = online("joe", 2, {.level = 1, .cloaked = true});
  EXPECT_EQ(own_notices(user), std::vector<std::string>{"You are now cloaked."});
  EXPECT_EQ(taken(1), std::vector<std::string>{"joe has cloaked"});
  EXPECT_EQ(broadcaster->seen(), std::vector<std::string>{"wallop 11 joe has cloaked"});

  const auto moderator = online("mo", 3, {.level = 2});
  auto ctx = context();
  ctx.notices.locale = protocol_text::ProtocolLocale::JaJp;
  std::vector<std::string> own;
  for (const auto& frame : run(send_login_state_notices(ctx, moderator))) own.emplace_back(frame.view().substr(4));
  ASSERT_EQ(own.size(), 1u);
  EXPECT_TRUE(own[0].starts_with("<Server hub.example> あなたのユーザーレベルを")) << own[0];
  EXPECT_TRUE(own[0].ends_with("(2)にしました。")) << own[0];
}

TEST_F(LoginStateNotices, APlainUserOrAVanishedSessionCausesNothing) {
  link_up();
  online("watcher", 1, {.level = 4});
  const auto user = online("joe", 2, {.level = 1});
  EXPECT_TRUE(own_notices(user).empty());
  ASSERT_TRUE(registry->unregister_session(user, false).has_value());
  EXPECT_TRUE(own_notices(user).empty());
  EXPECT_TRUE(taken(1).empty());
  EXPECT_TRUE(broadcaster->seen().empty());
}

}  // namespace login_state_notices_test
}  // namespace korvane::login_handlers
