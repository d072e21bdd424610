#include "commands/moderation/linked_privileged_message.hpp"

#include "moderation_test_support.hpp"

namespace korvane::moderation {
namespace linked_privileged_message_test {

using testing::ModerationFixture;
using session_registry::SessionHandle;

class LinkedPrivilegedMessage : public ModerationFixture {
 protected:
  bool apply(std::uint16_t type, std::string payload, remote_user_directory::LinkId link = 1) {
    return apply_linked_privileged_message(
        moderation(), moderation::LinkedPrivilegedMessage{
                          .type = type, .payload = std::move(payload), .link = link, .server_id = 10, .utf8 = true});
  }

  bool remote_cloaked(const std::string& name) {
    const auto user = directory->find_remote_user(name).value();
    return user && (user->mode_flags & remote_user_directory::kCloakedModeFlag) != 0;
  }
};

TEST_F(LinkedPrivilegedMessage, ACloakChangeOfAUserTheLinkOwns) {
  add_remote("bob", 1);
  user("watch", 1, 2);
  EXPECT_TRUE(apply(652, "bob 1"));
  EXPECT_TRUE(remote_cloaked("bob"));
  EXPECT_EQ(taken(1).size(), 1u);
  // The same state again changes nothing and tells nobody.
  EXPECT_TRUE(apply(652, "bob 1"));
  EXPECT_TRUE(taken(1).empty());
  // Anything but exactly 1 or 0 toggles.
  EXPECT_TRUE(apply(652, "bob 10"));
  EXPECT_FALSE(remote_cloaked("bob"));
  EXPECT_TRUE(apply(652, "bob x"));
  EXPECT_TRUE(remote_cloaked("bob"));
}

TEST_F(LinkedPrivilegedMessage, RefusedCloakChangesChangeNothing) {
  add_remote("bob", 1);
  EXPECT_FALSE(apply(652, "bob 1", 2));  // a link that does not own bob
  EXPECT_FALSE(apply(652, "nobody 1"));
  EXPECT_FALSE(apply(652, "bob"));
  EXPECT_FALSE(remote_cloaked("bob"));
}

TEST_F(LinkedPrivilegedMessage, LinkedWallopsAndAnnouncementsReachTheirLocalRecipients) {
  user("leech", 1, 0);
  user("watch", 2, 2);
  EXPECT_TRUE(apply(628, "far-admin servers restart soon"));
  EXPECT_EQ(taken(1), std::vector<std::string>{"far-admin servers restart soon"});
  EXPECT_EQ(taken(2), std::vector<std::string>{"far-admin servers restart soon"});
  EXPECT_TRUE(apply(627, "far-mod hello operators"));
  EXPECT_TRUE(taken(1).empty());
  EXPECT_EQ(taken(2), std::vector<std::string>{"far-mod hello operators"});
  // No blank: nothing sent, recorded or logged.
  EXPECT_FALSE(apply(627, "lonely"));
  EXPECT_TRUE(taken(2).empty());
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(log->events.size(), 2u);
  EXPECT_FALSE(apply(9999, "a b"));
}

}  // namespace linked_privileged_message_test
}  // namespace korvane::moderation
