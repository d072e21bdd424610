#include "commands/moderation/linked_privileged_message.hpp"

#include "moderation_test_support.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"

namespace korvane::moderation {
namespace linked_privileged_message_test {

using testing::ModerationFixture;
using session_registry::SessionHandle;

class LinkedPrivilegedMessage : public ModerationFixture {
 protected:
  bool apply(std::uint16_t type, std::string payload, remote_user_directory::LinkId link = 1) {
    auto context = moderation();
    context.standing.channels = channels;
    return apply_linked_privileged_message(
        context, moderation::LinkedPrivilegedMessage{
                          .type = type, .payload = std::move(payload), .link = link, .server_id = 10, .utf8 = true});
  }

  bool remote_cloaked(const std::string& name) {
    const auto user = directory->find_remote_user(name).value();
    return user && (user->mode_flags & remote_user_directory::kCloakedModeFlag) != 0;
  }

  // The local session of the user as a member of channel #a at that level.
  void channel_with(const std::string& name, std::uint8_t level, const SessionHandle& handle) {
    ASSERT_TRUE(channels.state->with([&](channel_membership::ChannelRegistryState& state) {
      auto [found, added] =
          state.channels.try_emplace("#a", channel_membership::new_dynamic_channel("#a", state.next_serial++));
      channel_membership::ChannelMember member;
      member.nickname = name;
      member.level = level;
      member.utf8 = true;
      member.session = handle;
      member.egress = std::make_shared<const session_registry::UserEgress>(
          registry->lookup_user_sessions(name).value().front().egress);
      found->second.members.push_back(std::move(member));
    }));
  }

  channel_membership::ChannelRegistry channels =
      channel_membership::new_channel_registry(2048, protocol_text::ProtocolLocale::En);
};

// A cloaked linked user leaves the member lists of its channels for the members below
// Moderator, and comes back when it uncloaks; operators are told of the cloak instead.
TEST_F(LinkedPrivilegedMessage, ACloakChangeHidesAndShowsTheUserInItsChannels) {
  add_remote("bob", 1);
  ASSERT_EQ(directory->add_remote_user_channel(1, "bob", "#a"), remote_user_directory::MembershipChange::Changed);
  const auto plain = user("plain", 1, 1);
  const auto mod = user("mod", 2, 2);
  channel_with("plain", 1, plain);
  channel_with("mod", 2, mod);
  ASSERT_TRUE(apply(652, "bob 1"));
  const auto hidden = taken(1);
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden.front().rfind("#a bob ", 0), 0u) << hidden.front();
  EXPECT_EQ(taken(2).size(), 1u);  // the operator's cloak notice, no channel line
  ASSERT_TRUE(apply(652, "bob 0"));
  const auto shown = taken(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.front().rfind("#a bob ", 0), 0u) << shown.front();
  EXPECT_EQ(taken(2).size(), 1u);
}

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
