// Level changes, kills and nukes that linked servers relay: the sender is checked against the
// directory before anything runs, the operation is this server's own with the remote operator
// as actor, and nothing goes back over the link.

#include "commands/linked/relayed/relayed_operator_commands.hpp"

#include <string>
#include <vector>

#include "commands/linked/linked_command_branches.hpp"
#include "relayed_fixture.hpp"

namespace korvane::linked_commands::testing {
namespace {

using link_events::LinkEventDisposition;
using Seen = std::vector<std::string>;
const Seen kKilled{"You were killed.", "<closed>"};
const Seen kNuked{"You were nuked.", "<closed>"};

class RelayedOperatorCommands : public RelayedCommandsTest {
 protected:
  RelayedOperatorCommands() {
    add_remote("farmod", 2);
    add_remote("farplain", 1);
    add_remote("farelite", 5);
  }
  // The branches as the dispatch runs them: 606, 610 and the others through one entry.
  LinkEventDisposition operator_command(const link_events::LinkEvent& event) {
    LinkedCommandBranches branches(linked);
    return run(branches.relayed_operator_command(event));
  }
};

TEST_F(RelayedOperatorCommands, TheSenderIsCheckedBeforeTheKillRuns) {
  user("watch", 1, 2);  // an operator who reads the KILL notices
  const struct {
    const char* what;
    std::string payload;
    std::uint64_t generation;
    LinkEventDisposition expected;
  } cases[] = {
      {"a sender the directory does not hold", "nobody victim", kFarSession, LinkEventDisposition::CloseLink},
      {"a sender spelled otherwise", "FarMod victim", kFarSession, LinkEventDisposition::CloseLink},
      {"a sender of an earlier link session", "farmod victim", kFarSession + 1, LinkEventDisposition::CloseLink},
      {"the sender's name and a space alone", "farmod ", kFarSession, LinkEventDisposition::CloseLink},
      {"a sender below Moderator", "farplain victim", kFarSession, LinkEventDisposition::Applied},
      {"a target of the sender's own level", "farmod peer", kFarSession, LinkEventDisposition::Applied},
      {"a target nobody knows", "farmod ghost", kFarSession, LinkEventDisposition::Applied},
      {"no target after the blanks", "farmod   ", kFarSession, LinkEventDisposition::Applied},
  };
  user("victim", 2, 1);
  user("peer", 3, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(operator_command(broadcast(610, c.payload, c.generation)), c.expected);
    EXPECT_EQ(seen(2), Seen{});
    EXPECT_EQ(seen(3), Seen{});
    EXPECT_EQ(seen(1), Seen{});
  }
  EXPECT_TRUE(lines.empty());
}

TEST_F(RelayedOperatorCommands, AModeratorsKillEndsTheTargetHereAndTellsTheOperators) {
  user("watch", 1, 2);
  online("victim", 2);
  online("victim", 3);
  EXPECT_EQ(operator_command(broadcast(610, "farmod victim \"flooding the channel\"")), LinkEventDisposition::Applied);
  // The reason is told once, to the terminal that closes last; the other is told it was killed.
  EXPECT_EQ(seen(2), (Seen{"farmod killed victim: flooding the channel", "You were killed.", "<closed>"}));
  EXPECT_EQ(seen(3), kKilled);
  EXPECT_EQ(seen(1), Seen{"farmod killed victim: flooding the channel"});
  // A user of another linked server is ended by its own server: only the notice here.
  add_remote("farvictim", 1);
  EXPECT_EQ(operator_command(broadcast(610, "farmod farvictim")), LinkEventDisposition::Applied);
  EXPECT_EQ(seen(1), Seen{"farmod killed farvictim: "});
}

TEST_F(RelayedOperatorCommands, AnEliteTheLinksAreAttachedWithIsNotKilled) {
  user("watch", 1, 2);
  // The Elites hide the KILL notices themselves.
  user("linkelite", 2, 4, std::nullopt, session_registry::category::kKill);
  user("freeelite", 3, 4, std::nullopt, session_registry::category::kKill);
  hooked->attached = {{"LinkElite", "peer.example", "PeerConsole"}};
  EXPECT_EQ(operator_command(broadcast(610, "farelite linkelite")), LinkEventDisposition::Applied);
  EXPECT_EQ(seen(2), Seen{});
  EXPECT_EQ(seen(1), Seen{});
  EXPECT_EQ(operator_command(broadcast(610, "farelite freeelite")), LinkEventDisposition::Applied);
  EXPECT_EQ(seen(3), kKilled);
}

TEST_F(RelayedOperatorCommands, ALevelChangeRunsOnlyWithATargetAndALevel) {
  const auto lowered = user("lowered", 1, 1);
  const auto level = [&] { return registry->snapshot_session(lowered).value().value().identity.level; };
  EXPECT_EQ(operator_command(broadcast(606, "farmod lowered")), LinkEventDisposition::Applied);
  EXPECT_EQ(level(), 1);
  EXPECT_EQ(operator_command(broadcast(606, "farplain lowered leech")), LinkEventDisposition::Applied);
  EXPECT_EQ(level(), 1);
  EXPECT_EQ(operator_command(broadcast(606, "farmod lowered leech")), LinkEventDisposition::Applied);
  EXPECT_EQ(level(), 0);
  EXPECT_EQ(operator_command(broadcast(606, "nobody lowered user")), LinkEventDisposition::CloseLink);
}

TEST_F(RelayedOperatorCommands, ANukeEndsAnOnlineUserAndRetiresAnOfflineAccount) {
  user("watch", 1, 2);
  user("nukedhere", 2, 1);
  add_account("nukedaway", 1);
  EXPECT_EQ(apply(&apply_relayed_nuke, broadcast(611, "farmod nukedhere")), LinkEventDisposition::Applied);
  EXPECT_EQ(seen(2), kNuked);
  EXPECT_EQ(seen(1), Seen{"farmod nuked nukedhere's account: "});
  EXPECT_EQ(apply(&apply_relayed_nuke, broadcast(611, "farmod nukedaway spam")), LinkEventDisposition::Applied);
  EXPECT_FALSE(stored("nukedaway").has_value());
  EXPECT_EQ(seen(1), Seen{"farmod nuked nukedaway's account: spam"});
  // A sender below Moderator is let through (its broadcast goes on) and changes nothing.
  add_account("keptaway", 1);
  EXPECT_EQ(apply(&apply_relayed_nuke, broadcast(611, "farplain keptaway")), LinkEventDisposition::Applied);
  EXPECT_TRUE(stored("keptaway").has_value());
}

TEST_F(RelayedOperatorCommands, APortChangeOfAModeratorIsBelowItsLevel) {
  user("ported", 1, 1);
  EXPECT_EQ(operator_command(broadcast(613, "farmod ported 7000")), LinkEventDisposition::Applied);
  EXPECT_EQ(lines, (std::vector<std::string>{"KORVANE_LINK_PRIVILEGED_TARGET_DROPPED error_id=insufficient-level "
                                             "message_type=613 origin=10 generation=LinkGeneration(1)\n"}));
  EXPECT_EQ(seen(1), Seen{});
}

}  // namespace
}  // namespace korvane::linked_commands::testing
