// A linked server's update of one of its users: applied only to the user the delivering link
// session reports, and shown to the guild only when what the guild sees (speed, share count,
// cloak) changed.

#include "commands/linked/network_updates/user_attribute_updates.hpp"

#include "../linked_fixture.hpp"

namespace korvane::linked_commands::testing {
namespace {

using link_events::LinkEventDisposition;
using link_events::LinkEventRoute;

class LinkedUserAttributes : public LinkedCommandsTest {
 protected:
  LinkedUserAttributes() {
    context.guild_user_event = [this](const remote_user_directory::LinkUserPresence& user) {
      guild.push_back(user.nickname + " speed " + std::to_string(user.speed) + " shared " + std::to_string(user.shared));
    };
  }

  LinkEventDisposition apply(std::string payload, std::uint32_t link_id = kB, std::uint64_t generation = kSession) {
    return apply_linked_user_attributes(context,
                                        event_of(8017, std::move(payload), LinkEventRoute::Broadcast, link_id, generation));
  }

  remote_user_directory::RemoteUser user(const std::string& name) {
    return directory->find_remote_user(name).value().value();
  }

  std::vector<std::string> guild;
};

TEST_F(LinkedUserAttributes, TheReportedUserTakesTheValuesAndTheGuildSeesANewSpeedOrShareCount) {
  EXPECT_EQ(apply("bob 1 2 -3 4 5 6 4 7"), LinkEventDisposition::Applied);
  const auto bob = user("bob");
  EXPECT_EQ(bob.update_values, (std::array<std::int64_t, 7>{1, 2, -3, 4, 5, 6, 7}));
  EXPECT_EQ(bob.speed, 4);
  EXPECT_EQ(guild, std::vector<std::string>{"bob speed 4 shared 7"});
  // Other values at the same speed and share count (the seventh value): nothing the guild shows
  // changed.
  EXPECT_EQ(apply("bob 9 9 9 9 9 9 4 7"), LinkEventDisposition::Applied);
  EXPECT_EQ(user("bob").update_values[0], 9);
  EXPECT_EQ(guild.size(), 1u);
  // A new share count is shown.
  EXPECT_EQ(apply("bob 9 9 9 9 9 9 4 12"), LinkEventDisposition::Applied);
  EXPECT_EQ(guild, (std::vector<std::string>{"bob speed 4 shared 7", "bob speed 4 shared 12"}));
  EXPECT_TRUE(lines.empty());
}

TEST_F(LinkedUserAttributes, UpdatesThatChangeNothingEndAppliedWithTheirLine) {
  const struct {
    const char* what;
    std::string payload;
    std::uint32_t link_id;
    std::uint64_t generation;
    std::vector<std::string> lines;
  } cases[] = {
      {"eight words", "bob 1 2 3 4 5 6 4", kB, kSession, {std::string(kUserUpdatePayloadDegraded) + "\n"}},
      {"a name that is no CP932 text", "\x81 1 2 3 4 5 6 4 7", kB, kSession,
       {std::string(kUserUpdateEncodingDegraded) + "\n"}},
      {"a user another server reports", "carol 1 2 3 4 5 6 4 7", kB, kSession, {}},
      {"a user of an earlier session of the link", "bob 1 2 3 4 5 6 4 7", kB, kSession + 1, {}},
      {"a user nobody reports", "zed 1 2 3 4 5 6 4 7", kB, kSession, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    EXPECT_EQ(apply(c.payload, c.link_id, c.generation), LinkEventDisposition::Applied);
    EXPECT_EQ(lines, c.lines);
  }
  EXPECT_EQ(user("bob").speed, 0);
  EXPECT_EQ(user("carol").speed, 0);
  EXPECT_TRUE(guild.empty());
}

}  // namespace
}  // namespace korvane::linked_commands::testing
