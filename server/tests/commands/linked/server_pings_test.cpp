// Pings between servers: a linked user's 750 answered through its link, the ping of every
// linked server echoed for the neighbour that started it, and this server's own ping reported
// to the PING operators or the user who asked; the millisecond clock they are timed with.

#include "commands/linked/server_pings.hpp"

#include "commands/linked/millis_clock.hpp"
#include "linked_fixture.hpp"

namespace korvane::linked_commands::testing {
namespace {

using link_events::LinkEventDisposition;
using link_events::LinkEventRoute;

class ServerPingTest : public LinkedCommandsTest {
 protected:
  LinkEventDisposition ping(const link_events::LinkEvent& event) { return run(answer_linked_server_ping, event); }
  LinkEventDisposition echo(const link_events::LinkEvent& event) { return run(apply_ping_all_echo, event); }
};

TEST_F(ServerPingTest, ALinkedUsersPingGoesBackToItThroughItsLinkUnchanged) {
  const struct {
    const char* name;
    std::string payload;
    std::string answer;
  } cases[] = {
      {"arguments", "bob a.example 12345", "a.example 12345"},
      {"nothing after the space", "bob ", ""},
      {"bytes that are no text", std::string("bob \x81\xFF\x00z", 8), std::string("\x81\xFF\x00z", 4)},
  };
  for (const auto& c : cases) {
    routes->routed.clear();
    EXPECT_EQ(ping(event_of(750, c.payload)), LinkEventDisposition::Consumed) << c.name;
    EXPECT_EQ(routes->routed, (std::vector<RecordingRoutes::Routed>{{"bob", kB, kSession, 750, c.answer}})) << c.name;
  }
  // A relayed ping of a user behind B is answered the same way.
  routes->routed.clear();
  EXPECT_EQ(ping(event_of(750, "carol x", LinkEventRoute::Relayed, kC)), LinkEventDisposition::Consumed);
  EXPECT_EQ(routes->routed, (std::vector<RecordingRoutes::Routed>{{"carol", kC, kSession, 750, "x"}}));
}

TEST_F(ServerPingTest, APingThatDoesNotNameAUserOfThisLinkIsDropped) {
  remote_user("dave", 1, kB, kSession - 1);  // reported by an earlier session of B
  const struct {
    const char* name;
    link_events::LinkEvent event;
  } cases[] = {
      {"broadcast", event_of(750, "bob x", LinkEventRoute::Broadcast)},
      {"empty", event_of(750, "")},
      {"no space", event_of(750, "bob")},
      {"begins with the space", event_of(750, " bob x")},
      {"other letter case", event_of(750, "Bob x")},
      {"known through another server", event_of(750, "carol x")},
      {"known through an earlier session", event_of(750, "dave x")},
      {"unknown", event_of(750, "zed x")},
      {"nick not CP932", event_of(750, "b\x81 x")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ping(c.event), LinkEventDisposition::Consumed) << c.name;
    EXPECT_TRUE(routes->routed.empty()) << c.name;
  }
}

TEST_F(ServerPingTest, ANeighboursOwnPingIsSentBackOnItsLinkAndNoOtherIs) {
  EXPECT_EQ(echo(event_of(10120, "7 5000")), LinkEventDisposition::Consumed);
  EXPECT_EQ(sent_to_b(), (std::vector<Sent>{{10120, "7 5000"}}));
  // The ping of the server behind B, relayed here, goes back to it inside a relay envelope.
  EXPECT_EQ(echo(event_of(10120, "9 5000 pingall bob #music", LinkEventRoute::Relayed, kC)),
            LinkEventDisposition::Consumed);
  EXPECT_EQ(sent_to_b(), (std::vector<Sent>{{10120, "to 9 from 3: 9 5000 pingall bob #music"}}));

  const struct {
    const char* name;
    link_events::LinkEvent event;
    LinkEventDisposition disposition;
  } refused[] = {
      {"started by another server", event_of(10120, "9 5000"), LinkEventDisposition::Rejected},
      {"one number", event_of(10120, "7"), LinkEventDisposition::Rejected},
      {"not a number", event_of(10120, "seven 5000"), LinkEventDisposition::Rejected},
      {"a lone sign", event_of(10120, "- 5000"), LinkEventDisposition::Rejected},
      {"of an ended session", event_of(10120, "7 5000", LinkEventRoute::Direct, kB, kSession - 1),
       LinkEventDisposition::Rejected},
      {"on the broadcast route", event_of(10120, "7 5000", LinkEventRoute::Broadcast), LinkEventDisposition::CloseLink},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(echo(c.event), c.disposition) << c.name;
    EXPECT_TRUE(sent_to_b().empty()) << c.name;
  }
}

TEST_F(ServerPingTest, WithoutTheLinkRuntimeNothingIsEchoed) {
  context.link_runtime.reset();
  EXPECT_EQ(echo(event_of(10120, "7 5000")), LinkEventDisposition::Rejected);
  EXPECT_TRUE(sent_to_b().empty());
}

TEST_F(ServerPingTest, ThisServersOwnPingIsReportedToThePingOperators) {
  local("op", 1, 4);                             // an Elite who follows pings
  local("quiet", 2, 4, kPingNoticeCategory);     // one who hides them
  local("user", 3, 1);                           // no operator
  context.millis = [] { return std::uint32_t{5250}; };
  EXPECT_EQ(echo(event_of(10120, "3 5000", LinkEventRoute::Relayed, kC)), LinkEventDisposition::Consumed);
  EXPECT_EQ(frames_of(1), (std::vector<Sent>{{404, "Pong from server c.example [250 millisecs]"}}));
  EXPECT_TRUE(frames_of(2).empty());
  EXPECT_TRUE(frames_of(3).empty());
  EXPECT_TRUE(sent_to_b().empty());
}

TEST_F(ServerPingTest, TheLinkRegistrysHostNamesTheAnsweringServerBeforeTheDirectory) {
  local("op", 1, 4);
  server_link::LinkServerDirectory& registry = **link_runtime->directory().try_lock();
  server_link::DirectServerEntry b;
  b.announcement.host = "127.0.0.2";
  b.announcement.link_id = kB;
  b.generation = kSession;
  registry.direct_servers.insert_or_assign("b", std::move(b));
  context.millis = [] { return std::uint32_t{5007}; };
  EXPECT_EQ(echo(event_of(10120, "3 5000")), LinkEventDisposition::Consumed);
  EXPECT_EQ(frames_of(1), (std::vector<Sent>{{404, "Pong from server 127.0.0.2 [7 millisecs]"}}));
  // C, which the registry does not list, by the directory's name.
  EXPECT_EQ(echo(event_of(10120, "3 5000", LinkEventRoute::Relayed, kC)), LinkEventDisposition::Consumed);
  EXPECT_EQ(frames_of(1), (std::vector<Sent>{{404, "Pong from server c.example [7 millisecs]"}}));
}

TEST_F(ServerPingTest, TheUserWhoAskedReadsTheRoundTripInEachSession) {
  local("bob2", 1, 2);
  local("bob2", 2, 2, 0, true);
  const struct {
    const char* name;
    std::string payload;
    std::uint32_t now;
    Sent answer;
  } cases[] = {
      {"in a channel", "3 5000 pingall bob2 #music", 5250, {403, "#music Server Pong from b.example: 250 Ms."}},
      {"without a channel", "3 5000 pingall bob2 ", 5250, {404, "Server Pong from b.example: 250 Ms."}},
      {"grouped digits", "3 5000 pingall bob2 ", 6234, {404, "Server Pong from b.example: 1.234 Ms."}},
      {"past the clock's wrap", "3 4294967000 pingall bob2 ", 46, {404, "Server Pong from b.example: 342 Ms."}},
  };
  for (const auto& c : cases) {
    const std::uint32_t now = c.now;
    context.millis = [now] { return now; };
    EXPECT_EQ(echo(event_of(10120, c.payload)), LinkEventDisposition::Consumed) << c.name;
    EXPECT_EQ(frames_of(1), std::vector<Sent>{c.answer}) << c.name;
    EXPECT_EQ(frames_of(2), std::vector<Sent>{c.answer}) << c.name;
  }
}

TEST_F(ServerPingTest, AnOwnPingThatCannotBeReportedIsRejected) {
  local("op", 1, 4);
  context.millis = [] { return std::uint32_t{5250}; };
  const struct {
    const char* name;
    link_events::LinkEvent event;
  } cases[] = {
      {"sent time 0", event_of(10120, "3 0")},
      {"sent after now", event_of(10120, "3 6000")},
      {"a server the directory does not hold", event_of(10120, "3 5000", LinkEventRoute::Relayed, 11)},
      {"a user only known through a link", event_of(10120, "3 5000 pingall bob #music")},
      {"nobody of that name", event_of(10120, "3 5000 pingall zed #music")},
      {"a user that is no text", event_of(10120, "3 5000 pingall \x81 #music")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(echo(c.event), LinkEventDisposition::Rejected) << c.name;
    EXPECT_TRUE(frames_of(1).empty()) << c.name;
  }
}

TEST(MillisClockTest, ReadingsAreThirtyTwoBitMillisecondsNeverZero) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(millis_reading(start, start), 1u);
  EXPECT_EQ(millis_reading(start, start + std::chrono::milliseconds(5)), 5u);
  EXPECT_EQ(millis_reading(start, start + std::chrono::milliseconds(0x100000000LL)), 1u);
  EXPECT_EQ(millis_reading(start, start + std::chrono::milliseconds(0x100000007LL)), 7u);
  EXPECT_EQ(round_trip_millis(0xFFFFFFF0u, 0x10u), 32);
  EXPECT_EQ(round_trip_millis(100, 40), -60);
  EXPECT_NE(millis_clock(), 0u);
}

}  // namespace
}  // namespace korvane::linked_commands::testing
