#include <stdexcept>

#include "guild/connection/guild_peer_status.hpp"
#include "guild_connection_fixture.hpp"

namespace korvane::guild {
namespace {

UserOnline sharing(std::string nick, std::uint32_t shared) {
  return UserOnline{"alpha", std::move(nick), 100, GuildUserLevel::User, shared, 3, "client", 0};
}

NameTakenTest nothing_taken() {
  return [](std::string_view) { return false; };
}

// The counts of a peer's status are those of its users in the presence directory, found by the
// host name in any case; a peer the directory holds nothing of shows none.
TEST_F(GuildConnectionFixture, APeersStatusCountsTheUsersItAnnouncedAndTheirFiles) {
  auto service = make({stored_peer("alpha"), stored_peer("gamma")});
  GuildPresenceDirectory& presence = service->presence();
  ASSERT_TRUE(presence.attach_peer("alpha", "alpha", std::string("Al"), 1));
  ASSERT_TRUE(presence.attach_peer("gamma", "gamma", std::string("Gm"), 2));
  for (const auto& [nick, shared] : {std::pair{"kim", 2U}, {"joe", 5U}, {"ann", 0U}}) {
    ASSERT_TRUE(presence.upsert_remote_user("alpha", 1, sharing(nick, shared), false, nothing_taken()));
  }
  struct Case {
    std::string hostname;
    std::uint64_t users;
    std::uint64_t files;
  };
  const Case cases[] = {{"alpha", 3, 7}, {"ALPHA", 3, 7}, {"gamma", 0, 0}, {"nobody", 0, 0}};
  for (const auto& c : cases) {
    const GuildPeerStatus status = guild_peer_status(*service, c.hostname);
    EXPECT_EQ(status.users, c.users) << c.hostname;
    EXPECT_EQ(status.files, std::optional<std::uint64_t>(c.files)) << c.hostname;
  }

  // A directory that cannot be read counts no users and shows no file count; the rest of the
  // status is still read from the peer table.
  EXPECT_THROW((void)presence.upsert_remote_user("alpha", 1, sharing("bob", 1), false,
                                                 [](std::string_view) -> bool { throw std::runtime_error("x"); }),
               std::runtime_error);
  const GuildPeerStatus poisoned = guild_peer_status(*service, "alpha");
  EXPECT_EQ(poisoned.users, 0u);
  EXPECT_EQ(poisoned.files, std::nullopt);
  EXPECT_EQ(poisoned.state, "idle");
  EXPECT_EQ(poisoned.last_error, std::nullopt);
}

}  // namespace
}  // namespace korvane::guild
