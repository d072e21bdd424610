// The entry of the commands linked servers relay for their users, and the ban commands behind
// it: refusals drop the event before anything runs; a ban of a linked server's Moderator is
// stored here by this server's own ban operation and handed to nobody.

#include "commands/linked/relayed/relayed_user_commands.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "links/runtime/link_runtime.hpp"
#include "relayed_fixture.hpp"
#include "rt/sync/mpsc.hpp"
#include "storage/bans/ban_store.hpp"

namespace korvane::linked_commands::testing {
namespace {

using link_events::LinkEventDisposition;
using link_events::LinkEventRoute;

class RelayedUserCommands : public RelayedCommandsTest {
 protected:
  RelayedUserCommands() {
    add_remote("farmod", 2);
    add_remote("farplain", 1);
  }

  LinkEventDisposition entry(const link_events::LinkEvent& event) {
    return apply(&apply_link_ban_or_channel_text, event);
  }

  std::optional<bans::BanRecord> ban_of(const std::string& target) {
    auto found = bans::find_bans_for_target(*database_, target);
    EXPECT_TRUE(found.has_value());
    return found ? *found : std::nullopt;
  }

  // The link runtime with the session that delivers the events, speaking the dialect.
  void delivered_by_dialect(std::uint8_t dialect) {
    runtime = std::make_shared<server_link::LinkRuntime>(server_link::LinkRuntimeParts{
        .identity = server_link::LinkIdentity("Korvane Server", "19", "", 3, [] { return "hub.example"; }),
        .max_frame_length = 65535});
    auto [sender, receiver] = rt::mpsc::unbounded<server_link::LinkOutboundMessage>();
    server_link::LinkSession session = server_link::new_link_session(kFarSession, std::move(sender));
    session.dialect = dialect;
    (**runtime->link_state().try_lock()).sessions.insert_or_assign("ten", std::move(session));
    outbound.emplace(std::move(receiver));
    linked.link_runtime = runtime;
  }

  std::shared_ptr<server_link::LinkRuntime> runtime;
  std::optional<server_link::LinkOutboundReceiver> outbound;
};

TEST_F(RelayedUserCommands, TheEntryRefusesWhatItCannotTieToAUserOfTheLink) {
  const struct {
    const char* what;
    std::uint16_t type;
    LinkEventRoute route;
    std::string payload;
    std::uint64_t generation;
    LinkEventDisposition expected;
  } cases[] = {
      {"a ban off the broadcast route", 612, LinkEventRoute::Direct, "farmod gate1", kFarSession,
       LinkEventDisposition::Rejected},
      {"a ban in a relay envelope", 612, LinkEventRoute::Relayed, "farmod gate2", kFarSession,
       LinkEventDisposition::Rejected},
      // Past the route gate, an invitation ends as run to its end (it never travels on).
      {"an invitation off the broadcast route", 430, LinkEventRoute::Direct, "farmod bob #c", kFarSession,
       LinkEventDisposition::Consumed},
      {"a topic off the broadcast route", 410, LinkEventRoute::Direct, "farmod #c hi", kFarSession,
       LinkEventDisposition::Rejected},
      {"a name without a space", 612, LinkEventRoute::Broadcast, "farmod", kFarSession,
       LinkEventDisposition::Rejected},
      {"a payload that begins with the space", 612, LinkEventRoute::Broadcast, " farmod gate3", kFarSession,
       LinkEventDisposition::Rejected},
      {"a sender the directory does not hold", 612, LinkEventRoute::Broadcast, "nobody gate4", kFarSession,
       LinkEventDisposition::Rejected},
      {"a sender spelled in other letter case", 612, LinkEventRoute::Broadcast, "FARMOD gate5", kFarSession,
       LinkEventDisposition::Rejected},
      {"a sender of an earlier session of the link", 612, LinkEventRoute::Broadcast, "farmod gate6",
       kFarSession + 1, LinkEventDisposition::Rejected},
      {"a ban text that is not UTF-8", 612, LinkEventRoute::Broadcast, "farmod gate7\xff", kFarSession,
       LinkEventDisposition::Rejected},
      {"a ban with nothing after the name", 612, LinkEventRoute::Broadcast, "farmod ", kFarSession,
       LinkEventDisposition::Applied},
      {"a channel level from a User", 823, LinkEventRoute::Broadcast, "farplain #c 2", kFarSession,
       LinkEventDisposition::Applied},
      {"a channel clear from a User", 820, LinkEventRoute::Broadcast, "farplain #c", kFarSession,
       LinkEventDisposition::Rejected},
      {"a channel clear from a Moderator", 820, LinkEventRoute::Broadcast, "farmod #c", kFarSession,
       LinkEventDisposition::Applied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto event = broadcast(c.type, c.payload, c.generation);
    event.route = c.route;
    EXPECT_EQ(entry(event), c.expected);
  }
  for (const char* target : {"gate1", "gate2", "gate3", "gate4", "gate5", "gate6", "gate7"}) {
    EXPECT_FALSE(ban_of(target).has_value()) << target;
  }
  EXPECT_TRUE(lines.empty());
}

TEST_F(RelayedUserCommands, ABanOfALinkedModeratorIsStoredAsItsArgumentsSay) {
  constexpr std::uint64_t kMonth = 2678400;
  struct Stored {
    std::string reason;
    std::uint64_t duration;  // 0: permanent
  };
  const struct {
    const char* what;
    std::uint16_t type;
    std::string payload;
    const char* target;
    std::optional<Stored> expected;
  } cases[] = {
      {"a reason and a duration", 612, "farmod ban1 spam 3600", "ban1", Stored{"spam", 3600}},
      {"a reason of two words", 612, "farmod ban2 two words", "ban2", Stored{"two words", kMonth}},
      {"a timed ban of 30 seconds", 8116, "farmod ban3 30", "ban3", std::nullopt},
      {"a timed ban of 0 seconds", 8116, "farmod ban4 0", "ban4", Stored{"n/a", 0}},
      {"a timed ban whose duration is no number", 8116, "farmod ban5 soon", "ban5", Stored{"n/a", kMonth}},
      {"a timed ban with a long reason", 8116, "farmod ban6 120 too many words", "ban6",
       Stored{"too many words", 120}},
      {"a ban from a User", 612, "farplain ban7 spam", "ban7", std::nullopt},
  };
  user("watch", 1, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(entry(broadcast(c.type, c.payload)), LinkEventDisposition::Applied);
    const auto stored = ban_of(c.target);
    ASSERT_EQ(stored.has_value(), c.expected.has_value());
    if (!stored) continue;
    EXPECT_EQ(stored->admin, "farmod");
    EXPECT_EQ(stored->reason, c.expected->reason);
    EXPECT_EQ(stored->expires_at == 0 ? 0 : stored->expires_at - stored->banned_at, c.expected->duration);
  }
  // The operators watching bans heard of each stored ban; the links were handed nothing to send.
  const auto heard = seen(1);
  EXPECT_EQ(heard.size(), 5U);
  EXPECT_NE(std::find(heard.begin(), heard.end(), "<farmod> banned ban4: n/a"), heard.end());
  EXPECT_EQ(links->relayed.size(), 5U);
  for (const auto& relayed : links->relayed) EXPECT_TRUE(relayed.ends_with("|1")) << relayed;
  EXPECT_TRUE(lines.empty());
}

TEST_F(RelayedUserCommands, ABanChangeMustCarryAReasonAndAnUnbanAlwaysGoesOn) {
  ASSERT_EQ(entry(broadcast(612, "farmod changed spam 3600")), LinkEventDisposition::Applied);
  const auto before = ban_of("changed");
  ASSERT_TRUE(before.has_value());

  EXPECT_EQ(entry(broadcast(8117, "farmod changed 0")), LinkEventDisposition::Applied);
  EXPECT_EQ(ban_of("changed"), before);
  EXPECT_EQ(entry(broadcast(8117, "farplain changed 0 other")), LinkEventDisposition::Applied);
  EXPECT_EQ(ban_of("changed"), before);
  EXPECT_EQ(entry(broadcast(8117, "farmod changed 0 renewed")), LinkEventDisposition::Applied);
  const auto after = ban_of("changed");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->expires_at, 0U);
  EXPECT_EQ(after->reason, "renewed");

  EXPECT_EQ(entry(broadcast(614, "farmod nobanhere")), LinkEventDisposition::Applied);
  EXPECT_EQ(entry(broadcast(614, "farmod changed done")), LinkEventDisposition::Applied);
  EXPECT_FALSE(ban_of("changed").has_value());
  for (const auto& relayed : links->relayed) EXPECT_TRUE(relayed.ends_with("|1")) << relayed;
}

TEST_F(RelayedUserCommands, ABanWithoutDurationLastsAWeekOverALinkOfTheWeekDialect) {
  const struct {
    std::uint8_t dialect;
    const char* target;
    std::uint64_t duration;
  } cases[] = {{3, "weekly", 604800}, {2, "monthly", 2678400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    delivered_by_dialect(c.dialect);
    EXPECT_EQ(entry(broadcast(612, std::string("farmod ") + c.target)), LinkEventDisposition::Applied);
    const auto stored = ban_of(c.target);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->expires_at - stored->banned_at, c.duration);
  }
}

}  // namespace
}  // namespace korvane::linked_commands::testing
