// Wallops, announcements, cloak changes and user modes of linked users: the sender check comes
// first and decides how a refused event ends; what passes is applied by the moderation code.

#include "commands/linked/network_updates/privileged_broadcasts.hpp"

#include "../linked_fixture.hpp"

namespace korvane::linked_commands::testing {
namespace {

using link_events::LinkEventDisposition;
using link_events::LinkEventRoute;

class LinkedPrivilegedBroadcasts : public LinkedCommandsTest {
 protected:
  LinkedPrivilegedBroadcasts() {
    moderation.standing.notices = context.notices;
    moderation.standing.directory = directory;
    remote_user("dan", 2, kB);
  }

  LinkEventDisposition apply(std::uint16_t type, std::string payload, std::uint32_t link_id = kB,
                             std::uint64_t generation = kSession) {
    return apply_linked_privileged_broadcast(
        context, moderation, event_of(type, std::move(payload), LinkEventRoute::Broadcast, link_id, generation));
  }

  std::uint64_t mode_mask_of(const std::string& name) {
    return directory->find_remote_user(name).value().value().user_mode_mask;
  }

  moderation::ModerationContext moderation;
};

TEST_F(LinkedPrivilegedBroadcasts, TheSenderCheckDecidesHowARefusedEventEnds) {
  const struct {
    const char* what;
    std::uint16_t type;
    std::string payload;
    std::uint32_t link_id;
    std::uint64_t generation;
    LinkEventDisposition expected;
    std::string line;  // the start of the one line written
  } cases[] = {
      {"an announcement from a Moderator", 628, "dan restart soon", kB, kSession, LinkEventDisposition::Applied,
       "KORVANE_LINK_PRIVILEGED_BROADCAST_DROPPED error_id=insufficient-level message_type=628 origin=7 "
       "generation=LinkGeneration(41)"},
      {"a wallop from a user", 627, "bob hello", kB, kSession, LinkEventDisposition::Applied,
       "KORVANE_LINK_PRIVILEGED_BROADCAST_DROPPED error_id=insufficient-level message_type=627"},
      {"a wallop from a sender nobody knows", 627, "zed hello", kB, kSession, LinkEventDisposition::CloseLink,
       "KORVANE_LINK_PRIVILEGED_BROADCAST_DROPPED error_id=unknown-sender message_type=627"},
      {"a user mode of a user another server reports", 10203, "bob none", kC, kSession,
       LinkEventDisposition::CloseLink, "KORVANE_LINK_PRIVILEGED_BROADCAST_DROPPED error_id=sender-route-mismatch"},
      {"a user mode from an earlier session of the link", 10203, "bob none", kB, kSession + 1,
       LinkEventDisposition::CloseLink, "KORVANE_LINK_PRIVILEGED_BROADCAST_DROPPED error_id=sender-route-mismatch"},
      {"a cloak whose state does not read", 652, "dan \x81", kB, kSession, LinkEventDisposition::Rejected,
       "KORVANE_LINK_PRIVILEGED_BROADCAST_DROPPED error_id=invalid-text-encoding message_type=652"},
      {"a cloak without a state", 652, "dan", kB, kSession, LinkEventDisposition::CloseLink,
       "KORVANE_LINK_PRIVILEGED_BROADCAST_DROPPED error_id=invalid-payload message_type=652"},
  };
  local("op", 1, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    EXPECT_EQ(apply(c.type, c.payload, c.link_id, c.generation), c.expected);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().rfind(c.line, 0), 0u) << lines.front();
    EXPECT_TRUE(frames_of(1).empty()) << "nothing reached the operator";
  }
  EXPECT_EQ(mode_mask_of("bob"), 0u);
}

TEST_F(LinkedPrivilegedBroadcasts, APassingWallopReachesTheLocalOperators) {
  local("op", 1, 2);
  local("plain", 2, 1);
  EXPECT_EQ(apply(627, "dan hello operators"), LinkEventDisposition::Applied);
  EXPECT_EQ(frames_of(1), (std::vector<Sent>{{627, "dan hello operators"}}));
  EXPECT_TRUE(frames_of(2).empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(LinkedPrivilegedBroadcasts, ACloakIsAppliedForTheUserTheDeliveringLinkReports) {
  local("op", 1, 2);
  EXPECT_EQ(apply(652, "dan 1"), LinkEventDisposition::Applied);
  const auto dan = directory->find_remote_user("dan").value().value();
  EXPECT_NE(dan.mode_flags & remote_user_directory::kCloakedModeFlag, 0u);
  EXPECT_EQ(frames_of(1).size(), 1u) << "the operator is told of the cloak";
  // The same state again changes nothing and still ends applied.
  EXPECT_EQ(apply(652, "dan 1"), LinkEventDisposition::Applied);
  EXPECT_TRUE(frames_of(1).empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(LinkedPrivilegedBroadcasts, AUserModeChangesTheModesOfAReportedUserOfAnyLevel) {
  remote_user("lee", 0, kB);
  EXPECT_EQ(apply(10203, "lee none"), LinkEventDisposition::Applied);
  EXPECT_NE(mode_mask_of("lee"), 0u);
  EXPECT_EQ(apply(10203, "lee all"), LinkEventDisposition::Applied);
  EXPECT_EQ(mode_mask_of("lee"), 0u);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace korvane::linked_commands::testing
