#include "links/runtime/pushed_state_broadcast.hpp"

#include <gtest/gtest.h>

#include "link_state_fixture.hpp"
#include "links/runtime/link_transitions.hpp"

namespace korvane::server_link {
namespace {

using testing::frame;
using testing::LinkStateFixture;
using State = LinkSessionState;
using Frames = std::vector<std::pair<std::uint16_t, std::string>>;

constexpr std::uint8_t kSlavaNap24 = 0, kKorvane = 1, kSlavaNap23 = 2, kFaceNap = 3;

void add(LinkStateFixture& f, const std::string& name, std::int32_t id, State state, std::uint8_t dialect) {
  f.add_session(name, id, state);
  f.session(name).dialect = dialect;
}

Frames outbox_of(LinkStateFixture& f, const std::string& name) {
  Frames frames;
  for (const auto& item : f.session(name).outbox) frames.emplace_back(item.frame.type, item.frame.payload.to_string());
  return frames;
}

OnlineUserVariants user_variants() {
  return {frame(8013, "s24"), frame(8013, "korvane"), frame(8013, "facenap")};
}

TEST(BroadcastToLinks, QueuesForSynchronizedSessionsAndKeepsItForSynchronizingOnes) {
  LinkStateFixture f;
  add(f, "[registered]:1", 1, State::Registered, kKorvane);
  add(f, "[syncing]:1", 2, State::InitialSync, kKorvane);
  add(f, "[awaiting]:1", 3, State::AwaitingCommit, kFaceNap);
  add(f, "[live]:1", 4, State::Synchronized, kSlavaNap23);
  add(f, "[gone]:1", 5, State::Displaced, kKorvane);
  EXPECT_EQ(broadcast_to_links(f.state, 7, frame(8014, "alice")), kLinkBroadcastQueued);
  const Frames envelope{{8003, "8014 7 alice"}};
  EXPECT_EQ(f.drain("[live]:1"), envelope);
  EXPECT_EQ(outbox_of(f, "[syncing]:1"), envelope);
  EXPECT_EQ(outbox_of(f, "[awaiting]:1"), envelope);
  EXPECT_EQ(f.session("[awaiting]:1").egress->queued_bytes.load(), envelope[0].second.size());
  for (const char* name : {"[registered]:1", "[gone]:1", "[syncing]:1", "[awaiting]:1"}) {
    EXPECT_TRUE(f.drain(name).empty()) << name;
  }
  EXPECT_TRUE(outbox_of(f, "[registered]:1").empty());
  EXPECT_TRUE(outbox_of(f, "[live]:1").empty());
}

TEST(BroadcastByDialect, GivesEachDialectItsOwnFrame) {
  LinkStateFixture f;
  add(f, "[a]:1", 1, State::Synchronized, kSlavaNap24);
  add(f, "[b]:1", 2, State::Synchronized, kKorvane);
  add(f, "[c]:1", 3, State::Synchronized, kSlavaNap23);
  add(f, "[d]:1", 4, State::Synchronized, kFaceNap);
  add(f, "[e]:1", 5, State::AwaitingCommit, kKorvane);
  struct Case {
    const char* what;
    std::function<std::uint8_t()> send;
    std::array<Frames, 4> expected;  // a, b, c, d
    Frames outbox;                   // e
  };
  const Case cases[] = {
      {"online user", [&] { return broadcast_online_user_variants(f.state, 9, user_variants()); },
       {Frames{{8003, "8013 9 s24"}}, Frames{{8003, "8013 9 korvane"}}, Frames{{8003, "8013 9 s24"}},
        Frames{{8003, "8013 9 facenap"}}},
       Frames{{8003, "8013 9 korvane"}}},
      {"points", [&] { return broadcast_points_variants(f.state, 9, {frame(8017, "k"), frame(8017, "f")}); },
       {Frames{}, Frames{{8003, "8017 9 k"}}, Frames{}, Frames{{8003, "8017 9 f"}}},
       Frames{{8003, "8017 9 k"}}},
      {"korvane only", [&] { return broadcast_to_korvane_links(f.state, 9, frame(8013, "x")); },
       {Frames{}, Frames{{8003, "8013 9 x"}}, Frames{}, Frames{}},
       Frames{{8003, "8013 9 x"}}},
  };
  const char* names[] = {"[a]:1", "[b]:1", "[c]:1", "[d]:1"};
  for (const auto& c : cases) {
    f.session("[e]:1").outbox.clear();
    EXPECT_EQ(c.send(), kLinkBroadcastQueued) << c.what;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(f.drain(names[i]), c.expected[i]) << c.what << " " << names[i];
    EXPECT_EQ(outbox_of(f, "[e]:1"), c.outbox) << c.what;
  }
}

TEST(PushedStateBroadcast, WithoutSessionsOrFittingPeersQueuesNothing) {
  LinkStateFixture empty;
  EXPECT_EQ(broadcast_to_links(empty.state, 7, frame(8014, "alice")), kLinkBroadcastQueued);
  EXPECT_EQ(broadcast_online_user_variants(empty.state, 7, user_variants()), kLinkBroadcastQueued);

  LinkStateFixture others;
  add(others, "[a]:1", 1, State::Synchronized, kSlavaNap24);
  add(others, "[c]:1", 3, State::AwaitingCommit, kSlavaNap23);
  add(others, "[d]:1", 4, State::Synchronized, kFaceNap);
  EXPECT_EQ(broadcast_to_korvane_links(others.state, 7, frame(8013, "x")), kLinkBroadcastQueued);
  EXPECT_EQ(broadcast_points_variants(others.state, 7, {frame(8017, "k"), frame(8017, "f")}), kLinkBroadcastQueued);
  EXPECT_TRUE(others.drain("[a]:1").empty());
  EXPECT_TRUE(outbox_of(others, "[c]:1").empty());
  EXPECT_EQ(others.drain("[d]:1"), (Frames{{8003, "8017 7 f"}}));
}

// "8014 7 alice" is 12 bytes: it fits a limit of 12, not one of 11, and an over-long envelope
// leaves every session untouched.
TEST(PushedStateBroadcast, AnEnvelopeOverTheFrameLimitQueuesNothingAnywhere) {
  struct Case {
    const char* what;
    std::function<std::uint8_t(LinkState&)> send;
  };
  const Case cases[] = {
      {"to links", [](LinkState& s) { return broadcast_to_links(s, 7, frame(8014, "alice")); }},
      {"online user",
       [](LinkState& s) {
         return broadcast_online_user_variants(s, 7, {frame(8014, "alice"), frame(8014, "bob"), frame(8014, "al")});
       }},
      {"points", [](LinkState& s) { return broadcast_points_variants(s, 7, {frame(8014, "al"), frame(8014, "alice")}); }},
  };
  for (const auto& c : cases) {
    for (const std::uint64_t limit : {11u, 12u}) {
      LinkStateFixture f;
      f.state.max_frame_length = limit;
      for (std::uint8_t dialect = 0; dialect < 4; ++dialect) {
        add(f, "[s" + std::to_string(dialect) + "]:1", dialect + 1, State::Synchronized, dialect);
        add(f, "[w" + std::to_string(dialect) + "]:1", dialect + 11, State::InitialSync, dialect);
      }
      const bool fits = limit == 12;
      EXPECT_EQ(c.send(f.state), fits ? kLinkBroadcastQueued : kLinkBroadcastTooLong) << c.what << " " << limit;
      std::size_t queued = 0;
      for (std::uint8_t dialect = 0; dialect < 4; ++dialect) {
        queued += f.drain("[s" + std::to_string(dialect) + "]:1").size();
        queued += f.session("[w" + std::to_string(dialect) + "]:1").outbox.size();
      }
      EXPECT_EQ(queued > 0, fits) << c.what << " " << limit;
    }
  }
}

// Broadcast while the session awaits its commit, the frames go out after the commit's own
// entries, in order, and their bytes are counted once against the queue cap.
TEST(PushedStateBroadcast, ASynchronizingSessionSendsItsOutboxOnceSynchronized) {
  LinkStateFixture f;
  add(f, "[a]:1", 1, State::AwaitingCommit, kKorvane);
  ASSERT_EQ(broadcast_to_links(f.state, 7, frame(8014, "alice")), kLinkBroadcastQueued);
  ASSERT_EQ(broadcast_to_korvane_links(f.state, 7, frame(8013, "bob")), kLinkBroadcastQueued);
  EXPECT_TRUE(f.drain("[a]:1").empty());
  LinkOutboundSender a = *f.session("[a]:1").outbound;
  f.session("[a]:1").pending_topology.push_back(PendingTopologyEntry{frame(8011, "e"), frame(8003, "d"), a, 1, 50});
  PreparedTopology prepared{.peer_name = "[a]:1",
                            .events = {PendingTopologyEvent{50, frame(8011, "e")}},
                            .outbox_queues = {a, a},
                            .released_pending_names = {},
                            .displaced = {},
                            .control_guard = f.guard("[a]:1"),
                            .message_generation = 1,
                            .topology = f.state.topology};
  ASSERT_TRUE(commit_prepared_topology(f.state, std::move(prepared)));
  EXPECT_EQ(f.drain("[a]:1"), (Frames{{8003, "d"}, {8003, "8014 7 alice"}, {8003, "8013 7 bob"}}));
  EXPECT_EQ(f.session("[a]:1").egress->queued_bytes.load(), std::string("8014 7 alice8013 7 bob").size());
}

}  // namespace
}  // namespace korvane::server_link
