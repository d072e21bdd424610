#include "links/sessions/frame_loop/link_event_handoff.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame_loop_fixture.hpp"

namespace korvane::server_link::frame_loop_test {
namespace {

// Answers every event with the result set, and keeps what it was handed.
struct RecordingHandler final : LinkEventHandler {
  rt::Awaitable<LinkEventResult> handle_link_event(LinkEventContext context, LinkFrame frame) override {
    contexts.push_back(context);
    types.push_back(frame.type);
    co_return result;
  }
  LinkEventResult result = LinkEventResult::Accepted;
  std::vector<LinkEventContext> contexts;
  std::vector<std::uint16_t> types;
};

class LinkEventHandoffTest : public FrameLoopTest {
 protected:
  LinkEventHandoffTest() { other.emplace(add_session(kOther, 40, LinkSessionState::Synchronized)); }

  std::shared_ptr<RecordingHandler> install_handler() {
    auto handler = std::make_shared<RecordingHandler>();
    (void)handler_cell->with([&](std::shared_ptr<LinkEventHandler>& held) { held = handler; });
    return handler;
  }


  // What the other link was given after the committing statistics.
  std::vector<Inner> passed_on() {
    auto given = drain(*other);
    if (!given.empty() && given.front().type == 214) given.erase(given.begin());
    return given;
  }

  std::optional<LinkOutboundReceiver> other;
};

TEST_F(LinkEventHandoffTest, WithoutAHandlerAnEventIsPassedOnAndNothingIsApplied) {
  EXPECT_TRUE(serve_synchronized(envelope(402, "#jazz bob hello")));
  EXPECT_EQ(passed_on(), (std::vector<Inner>{{kPeerId, 402, "#jazz bob hello"}}));
}

TEST_F(LinkEventHandoffTest, TheHandlersAnswerDecidesWhetherTheEventGoesOn) {
  const struct {
    const char* name;
    LinkEventResult result;
    bool reads_on;
    bool passed_on;
  } cases[] = {
      {"accepted", LinkEventResult::Accepted, true, true},
      {"accepted, not passed on", LinkEventResult::AcceptedNotPassedOn, true, false},
      {"not applied", LinkEventResult::NotApplied, true, false},
      {"a violation", LinkEventResult::Violation, false, false},
  };
  for (const auto& c : cases) {
    auto handler = install_handler();
    handler->result = c.result;
    EXPECT_EQ(serve_synchronized(envelope(205, "alice hi", kPeerId)), c.reads_on) << c.name;
    EXPECT_EQ(passed_on().size(), c.passed_on ? 1u : 0u) << c.name;
    ASSERT_EQ(handler->types, std::vector<std::uint16_t>{205}) << c.name;
    EXPECT_EQ(handler->contexts[0].source, LinkEventSource::Broadcast) << c.name;
    EXPECT_EQ(handler->contexts[0].link_id, static_cast<std::uint32_t>(kPeerId)) << c.name;
    EXPECT_EQ(handler->contexts[0].generation, kGeneration) << c.name;
  }
  auto handler = install_handler();
  EXPECT_TRUE(serve_synchronized(wire_frame(205, "alice hi")));
  ASSERT_EQ(handler->contexts.size(), 1u);
  EXPECT_EQ(handler->contexts[0].source, LinkEventSource::Direct);
}

// A peer's user's offline-message write, delete and clear are applied here (to the copy of the
// mailboxes this server keeps) before they go on to the other links.
TEST_F(LinkEventHandoffTest, APeersOfflineMessageChangesReachTheHandlerAndGoOn) {
  auto handler = install_handler();
  const std::vector<Inner> changes{{kPeerId, 10502, "alice bob see you"},
                                   {kPeerId, 10503, "bob 2027/01/01 10:00:00 alice see you"},
                                   {kPeerId, 10504, "bob"}};
  for (const Inner& change : changes) {
    EXPECT_TRUE(serve_synchronized(envelope(change.type, change.payload))) << change.type;
    EXPECT_EQ(passed_on(), std::vector<Inner>{change});
  }
  EXPECT_EQ(handler->types, (std::vector<std::uint16_t>{10502, 10503, 10504}));
}

// The filename block list an accepting peer sends comes before its statistics: its clear and
// rules reach the handler there, in order, while any other event before the commit does not.
TEST_F(LinkEventHandoffTest, TheBlockListOfAnInitialStateReachesTheHandlerBeforeTheCommit) {
  auto handler = install_handler();
  EXPECT_EQ(serve(envelope(8031, "") + envelope(205, "alice hi") + envelope(8032, "forbidden") + kStatistics),
            LinkCloseCode::Violation);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(handler->types, (std::vector<std::uint16_t>{8031, 8032}));
  for (const LinkEventContext& context : handler->contexts) {
    EXPECT_EQ(context.source, LinkEventSource::Broadcast);
    EXPECT_EQ(context.link_id, static_cast<std::uint32_t>(kPeerId));
    EXPECT_EQ(context.generation, kGeneration);
  }
}

TEST_F(LinkEventHandoffTest, AnEventRelayedHereReachesTheHandlerFromItsSource) {
  state().topology.server_name_by_link_id[21] = kPeer;
  auto handler = install_handler();
  EXPECT_TRUE(serve_synchronized(relay(kOwn, 21, 205, "bob hi")));
  ASSERT_EQ(handler->contexts.size(), 1u);
  EXPECT_EQ(handler->contexts[0].source, LinkEventSource::Relayed);
  EXPECT_EQ(handler->contexts[0].link_id, 21u);
  handler->result = LinkEventResult::NotApplied;
  EXPECT_TRUE(serve_synchronized(relay(kOwn, 21, 205, "bob hi"))) << "a relay goes no further anyway";
  handler->result = LinkEventResult::Violation;
  EXPECT_FALSE(serve_synchronized(relay(kOwn, 21, 205, "bob hi")));
}

TEST_F(LinkEventHandoffTest, APointsUpdateIsAppliedFirstOnlyFromAPeerThatCarriesBalances) {
  struct Case {
    const char* name;
    server_link_transport::LinkDialect dialect;
    std::string frame;
    bool applied;
  };
  // The balance is the tenth argument.
  const std::string update = "alice 0 0 0 0 0 0 0 0 70";
  const Case cases[] = {
      {"a Korvane peer's broadcast", server_link_transport::LinkDialect::Korvane, envelope(8017, update), true},
      {"a FaceNap peer's broadcast", server_link_transport::LinkDialect::FaceNap, envelope(8017, update), true},
      {"a SlavaNap peer's broadcast", server_link_transport::LinkDialect::SlavaNap24, envelope(8017, update),
       false},
      {"a Korvane peer's 8017 as itself", server_link_transport::LinkDialect::Korvane, wire_frame(8017, update),
       false},
  };
  for (const auto& c : cases) {
    dialect = c.dialect;
    hook->points_updates.clear();
    auto handler = install_handler();
    EXPECT_TRUE(serve_synchronized(c.frame)) << c.name;
    const std::vector<std::pair<std::string, std::int64_t>> expected =
        c.applied ? std::vector<std::pair<std::string, std::int64_t>>{{"alice", 70}}
                  : std::vector<std::pair<std::string, std::int64_t>>{};
    EXPECT_EQ(hook->points_updates, expected) << c.name;
    EXPECT_EQ(handler->types, std::vector<std::uint16_t>{8017}) << c.name << ": handed off as well";
  }
}

TEST_F(LinkEventHandoffTest, AMembershipChangeMustNameAMemberAndAChannelInAnEnvelope) {
  const struct {
    const char* name;
    std::string frame;
    bool reads_on;
    std::vector<std::string> applied;
  } cases[] = {
      {"a join", envelope(400, "bob #jazz"), true, {"join bob #jazz"}},
      {"a part", envelope(401, "bob #jazz"), true, {"part bob #jazz"}},
      {"a part with three arguments", envelope(401, "bob #jazz more"), false, {}},
      {"a join with one argument", envelope(400, "bob"), false, {}},
      {"a part that came as itself", wire_frame(401, "bob #jazz"), false, {}},
      {"a join that came as itself", wire_frame(400, "bob #jazz"), false, {}},
  };
  for (const auto& c : cases) {
    hook->memberships.clear();
    EXPECT_EQ(serve_synchronized(c.frame), c.reads_on) << c.name;
    EXPECT_EQ(hook->memberships, c.applied) << c.name;
    EXPECT_EQ(passed_on().size(), c.reads_on ? 1u : 0u) << c.name;
  }
  hook->membership = std::unexpected(LinkSyncErrorId("inbound-channel-owner-mismatch"));
  EXPECT_FALSE(serve_synchronized(envelope(401, "bob #jazz"))) << "a refusal ends the link";
  EXPECT_TRUE(passed_on().empty());
}

TEST_F(LinkEventHandoffTest, AJoiningOperatorWithAVoiceIsToldBothTowardsItsHomeLink) {
  hook->membership = ChannelMembershipOutcome{0, MemberChannelDisplay{kPeerId, kGeneration, true, true}};
  EXPECT_TRUE(serve_synchronized(envelope(400, "bob #jazz")));
  std::vector<std::uint16_t> sent;
  for (const auto& frame : drain(*peer_queue)) sent.push_back(frame.type);
  EXPECT_EQ(sent, (std::vector<std::uint16_t>{8010, 8009}));
  EXPECT_EQ(passed_on().size(), 1u) << "the join goes on";

  hook->membership = ChannelMembershipOutcome{0, MemberChannelDisplay{99, kGeneration, true, false}};
  EXPECT_TRUE(serve_synchronized(envelope(400, "bob #jazz")));
  EXPECT_NE(std::ranges::find(lines, std::string("KORVANE_SERVER_LINK_DEGRADED channel-operator-route\n")),
            lines.end())
      << "a home link nobody routes";
}

TEST_F(LinkEventHandoffTest, ADefinitionInAnEnvelopeGoesOnOnlyWhenItChangedSomething) {
  const std::string definition = "#jazz 1 \"a topic\" 100 1 0";
  const struct {
    const char* name;
    HookResult<bool> answer;
    bool reads_on;
    std::size_t passed;
  } cases[] = {
      {"applied", true, true, 1},
      {"known already", false, true, 0},
      {"refused", std::unexpected(LinkSyncErrorId("inbound-channel-definition")), false, 0},
  };
  for (const auto& c : cases) {
    hook->definition_answer = c.answer;
    EXPECT_EQ(serve_synchronized(envelope(8008, definition)), c.reads_on) << c.name;
    EXPECT_EQ(passed_on().size(), c.passed) << c.name;
  }
  hook->definitions.clear();
  EXPECT_TRUE(serve_synchronized(envelope(8008, "#jazz 1 topic"))) << "too few arguments: dropped";
  EXPECT_TRUE(hook->definitions.empty());
  EXPECT_TRUE(passed_on().empty());
}

TEST_F(LinkEventHandoffTest, ADefinitionAnOlderPeerSendsAsItselfIsPassedOnFromHere) {
  dialect = server_link_transport::LinkDialect::FaceNap;
  const std::string definition = "#jazz 1 topic 100 1 0";
  hook->definition_answer = true;
  EXPECT_TRUE(serve_synchronized(wire_frame(8008, definition)));
  const auto given = passed_on();
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(given[0].route, kOwn) << "from this server";
  EXPECT_EQ(given[0].type, 8008);
  hook->definition_answer = std::unexpected(LinkSyncErrorId("inbound-channel-definition"));
  EXPECT_TRUE(serve_synchronized(wire_frame(8008, definition)));
  EXPECT_EQ(lines.front(), "KORVANE_SERVER_LINK_DEGRADED channel-resync-definition\n");
  EXPECT_TRUE(passed_on().empty());
  dialect = server_link_transport::LinkDialect::Korvane;
  EXPECT_FALSE(serve_synchronized(wire_frame(8008, definition))) << "a Korvane peer sends it in an envelope";
}

}  // namespace
}  // namespace korvane::server_link::frame_loop_test
