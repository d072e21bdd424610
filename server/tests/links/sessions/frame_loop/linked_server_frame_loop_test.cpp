#include "links/sessions/frame_loop/linked_server_frame_loop.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "frame_loop_fixture.hpp"

namespace korvane::server_link::frame_loop_test {
namespace {

using testing::ScriptedFrameSource;
using testing::wire_frame;

TEST_F(FrameLoopTest, APayloadOfTheLimitIsReadAndOneByteMoreEndsTheLink) {
  max_payload = 100;
  EXPECT_EQ(serve(wire_frame(9999, std::string(100, 'x'))), LinkCloseCode::Violation) << "read, then the stream ends";
  EXPECT_EQ(received->load(), 104u);
  EXPECT_EQ(serve(wire_frame(9999, std::string(101, 'x'))), LinkCloseCode::LimitExceeded);
}

TEST_F(FrameLoopTest, HeaderWordsFollowTheLinksByteOrder) {
  // 00 05 1F 43 announces an 8003 of five bytes; read the other way round it is a 1280-byte
  // payload of type 17183, past the limit.
  max_payload = 1000;
  const std::string bytes = std::string("\x00\x05\x1F\x43", 4) + "abcde";
  EXPECT_EQ(serve(bytes), LinkCloseCode::Violation);
  EXPECT_EQ(lines, std::vector<std::string>{broadcast_discarded_line(kPeer, kGeneration)});
  big_endian = false;
  EXPECT_EQ(serve(bytes), LinkCloseCode::LimitExceeded);
}

TEST_F(FrameLoopTest, AContainersFramesAreHandledInOrderBeforeTheNextFrameRead) {
  const std::string bytes = container({wire_frame(8011, announcement(30, kPeerId)), wire_frame(8011, announcement(31, 30)),
                                       wire_frame(8011, announcement(32, 31))}) +
                            wire_frame(8011, announcement(33, 32)) + kStatistics;
  EXPECT_EQ(serve(bytes), LinkCloseCode::Violation);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(committed_ids, (std::vector<std::int32_t>{30, 31, 32, 33}));
}

TEST_F(FrameLoopTest, TheInitialBudgetCountsInnerFramesButNotContainers) {
  budget.frame_limit = 3;
  const std::string three = container({wire_frame(9999, "a"), wire_frame(9999, "b"), wire_frame(9999, "c")});
  EXPECT_EQ(serve(three), LinkCloseCode::Violation) << "three frames fit";
  EXPECT_EQ(serve(three + wire_frame(9999, "d")), LinkCloseCode::LimitExceeded);
  budget = {1000, 4 * 5, true};
  EXPECT_EQ(serve(three + wire_frame(9999, "")), LinkCloseCode::Violation) << "bytes equal to the budget pass";
  EXPECT_EQ(serve(three + wire_frame(9999, "dd")), LinkCloseCode::LimitExceeded);
}

TEST_F(FrameLoopTest, AnUndecodableContainerIsLoggedAndSkipped) {
  EXPECT_EQ(serve(wire_frame(8016, "not zlib") + kStatistics), LinkCloseCode::Violation);
  EXPECT_EQ(lines, std::vector<std::string>{"KORVANE_LINK_COMPRESSED_DEGRADED invalid-container\n"});
  EXPECT_EQ(commits, 1);
}

TEST_F(FrameLoopTest, TheInitialPhaseHasADeadlineAndTheSynchronizedPhaseNone) {
  initial_phase = std::chrono::milliseconds(30);
  EXPECT_EQ(serve("", true), LinkCloseCode::LimitExceeded);
  EXPECT_EQ(serve(wire_frame(9999, "x"), true), LinkCloseCode::LimitExceeded);

  ScriptedFrameSource synchronized(kStatistics, true);
  auto raced = rt::block_on(threads, rt::timeout(std::chrono::milliseconds(200),
                                                 serve_linked_server(inputs(synchronized))));
  EXPECT_FALSE(raced.has_value()) << "an idle synchronized link is not ended by its reader";
  EXPECT_EQ(commits, 1);
}

TEST_F(FrameLoopTest, StatisticsThatCameAsThemselvesOrAFailedCommitEndTheLink) {
  EXPECT_EQ(serve(wire_frame(214, "1 2 3 4") + wire_frame(9999, "")), LinkCloseCode::Violation);
  EXPECT_EQ(commits, 0);
  commit_succeeds = false;
  EXPECT_EQ(serve(kStatistics + wire_frame(9999, "")), LinkCloseCode::Violation);
  EXPECT_EQ(commits, 1);
}

TEST_F(FrameLoopTest, AfterTheCommitTheInitialListsAreRefusedAsThemselvesAndDroppedInEnvelopes) {
  struct Case {
    std::string name;
    std::string after_commit;
    std::vector<std::string> lines;
  };
  // A probe after each case shows whether the loop read on: its line comes only if it did.
  const std::string probe = envelope(8023, "");
  const std::string probe_line = "KORVANE_SERVER_LINK_SYNC_DISCARDED code=8023 action=after-initial-sync\n";
  const std::string user = "alice c t 1 0 0 0 0 0 0 0 0 0 0 20 0 0";
  const Case cases[] = {
      {"direct 8012", wire_frame(8012, user), {}},
      {"direct 8026", wire_frame(8026, "bob cred 1 0 0 0 0 0 0 admin op"), {}},
      {"broadcast 8012", envelope(8012, user), {probe_line}},
      {"broadcast 8025",
       envelope(8025, ""),
       {"KORVANE_SERVER_LINK_SYNC_DISCARDED code=8025 action=after-initial-sync\n", probe_line}},
      {"broadcast 8024", envelope(8024, "bob!* op 100 0 0 use 0 r"), {probe_line}},
  };
  for (const auto& c : cases) {
    lines.clear();
    state().sessions.at(kPeer).state = LinkSessionState::AwaitingCommit;
    EXPECT_EQ(serve(kStatistics + c.after_commit + probe), LinkCloseCode::Violation) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST_F(FrameLoopTest, AFrameFromAReplacedOrDisplacedSessionEndsTheLink) {
  state().sessions.at(kPeer).state = LinkSessionState::Displaced;
  ScriptedFrameSource displaced(wire_frame(9999, "x"), true);
  EXPECT_EQ(rt::block_on(threads, serve_linked_server(inputs(displaced))), LinkCloseCode::Violation);
  state().sessions.at(kPeer).state = LinkSessionState::AwaitingCommit;
  state().sessions.at(kPeer).generation = kGeneration + 1;
  ScriptedFrameSource replaced(envelope(9999, "x"), true);
  EXPECT_EQ(rt::block_on(threads, serve_linked_server(inputs(replaced))), LinkCloseCode::Violation);
}

TEST_F(FrameLoopTest, AnEnvelopeFromAnOriginBehindAnotherNeighbourIsDiscarded) {
  add_session(kOther, 40, LinkSessionState::Synchronized);
  state().topology.server_name_by_link_id[41] = kOther;
  ScriptedFrameSource source(envelope(9999, "x", 41) + envelope(0, "x"), true);
  initial_phase = std::chrono::milliseconds(50);
  EXPECT_EQ(rt::block_on(threads, serve_linked_server(inputs(source))), LinkCloseCode::LimitExceeded);
  EXPECT_EQ(lines, (std::vector<std::string>{broadcast_discarded_line(kPeer, kGeneration),
                                             broadcast_discarded_line(kPeer, kGeneration)}));
}

TEST_F(FrameLoopTest, AcceptedBroadcastsGoOnToTheOtherSynchronizedLinksOnly) {
  auto other = add_session(kOther, 40, LinkSessionState::Synchronized);
  auto waiting = add_session("[waiting.example]:8888", 50, LinkSessionState::AwaitingCommit);
  // An unknown type is passed on; an announcement is handled but never passed on; a
  // statistics line is taken by the commit.
  EXPECT_EQ(serve(envelope(9999, "unknown") + envelope(8011, announcement(30, kPeerId)) + kStatistics),
            LinkCloseCode::Violation);
  std::vector<std::uint16_t> inner;
  while (auto queued = other.try_recv()) {
    auto routed = protocol::decode_link_routed_message(queued->frame, 65535);
    ASSERT_TRUE(routed.ok());
    EXPECT_EQ(routed->route, kPeerId);
    inner.push_back(routed->inner_type);
  }
  EXPECT_EQ(inner, (std::vector<std::uint16_t>{9999, 214}));
  EXPECT_FALSE(waiting.try_recv());
}


TEST_F(FrameLoopTest, RelayEnvelopesGoOneHopOnOrAreTakenHereFromTheirSourcesRoute) {
  auto other = add_session(kOther, 40, LinkSessionState::Synchronized);
  state().topology.server_name_by_link_id[41] = kOther;
  state().topology.server_name_by_link_id[21] = kPeer;
  struct Case {
    std::string name;
    std::string frames;
    std::vector<std::string> lines;
    bool reads_on;
    std::size_t relayed;  // envelopes the other neighbour was given
  };
  // A probe whose origin no route knows: its discard line comes only if the loop read on.
  const std::string probe = envelope(9999, "x", 77);
  const std::string relay_line = "KORVANE_SERVER_LINK_RELAY_DEGRADED error_id=";
  const std::vector<Case> cases = {
      {"to a server behind another neighbour", relay(41, 21, 205, "bob hi"), {}, true, 1},
      {"to the other neighbour itself", relay(40, kPeerId, 205, "bob hi"), {}, true, 1},
      {"back towards the peer", relay(21, kPeerId, 205, "bob hi"), {}, false, 0},
      {"to a server nobody routes", relay(99, kPeerId, 205, "bob hi"), {}, false, 0},
      {"from a source behind another neighbour, to another", relay(41, 40, 205, "bob hi"), {}, false, 0},
      {"here, from a source behind another neighbour", relay(kOwn, 41, 205, "bob hi"),
       {relay_line + "relay-8007-off-canonical-route\n"}, true, 0},
      {"here, from the peer's side", relay(kOwn, 21, 205, "bob hi"), {}, true, 0},
      {"carrying a transfer answer", relay(41, 21, 642, "bob x"),
       {relay_line + "relay-8007-not-in-transit inner=642\n"}, true, 0},
      {"carrying 8118", relay(41, 21, 8118, "x"), {relay_line + "relay-8007-not-in-transit inner=8118\n"}, true, 0},
      {"unreadable", wire_frame(8007, "41 21"), {relay_line + "relay-8007-unreadable\n"}, true, 0},
      {"a response relayed here", relay(kOwn, 21, 8100, "609 alice text"), {}, true, 0},
      {"an unreadable response relayed here", relay(kOwn, 21, 8100, "609"), {}, false, 0},
      {"a response from the peer", wire_frame(8100, "609 alice text"), {}, true, 0},
      {"a response whose text is no CP932", wire_frame(8100, "608 alice \x81"), {}, false, 0},
  };
  for (const auto& c : cases) {
    lines.clear();
    state().sessions.at(kPeer).state = LinkSessionState::AwaitingCommit;
    EXPECT_EQ(serve(kStatistics + c.frames + probe), LinkCloseCode::Violation) << c.name;
    std::vector<std::string> expected = c.lines;
    if (c.reads_on) expected.push_back(broadcast_discarded_line(kPeer, kGeneration));
    EXPECT_EQ(lines, expected) << c.name;
    std::size_t relayed = 0;
    while (auto queued = other.try_recv()) {
      if (queued->frame.type == 8003) continue;  // the committing statistics passed on
      EXPECT_EQ(queued->frame.type, 8007) << c.name;
      ++relayed;
    }
    EXPECT_EQ(relayed, c.relayed) << c.name;
  }
}

TEST_F(FrameLoopTest, AResponseFromAPeerNotYetSynchronizedEndsTheLink) {
  // The probe's discard line would show that the loop read on.
  EXPECT_EQ(serve(wire_frame(8100, "609 alice text") + envelope(9999, "x", 77)), LinkCloseCode::Violation);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace korvane::server_link::frame_loop_test
