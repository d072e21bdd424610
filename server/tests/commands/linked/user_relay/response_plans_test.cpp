// The response plans of browses against users of linked servers: entries only from the plan's
// link and while it is open, exactly one end whichever way the browse ends, and nothing from a
// claim of a plan that a newer browse replaced.

#include <gtest/gtest.h>

#include "commands/linked/user_relay/response_plans.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "user_relay_support.hpp"

namespace korvane::linked_user_relay {
namespace response_plan_tests {

using namespace testing;
using session_registry::DeliveryOutcome;

const p2p_transfer::LinkIdentity kResponder{kLinkSession, kServer};
const p2p_transfer::LinkIdentity kOtherLink{kLinkSession + 1, kServer + 1};

class ResponsePlanTest : public UserRelayTest {
 protected:
  void SetUp() override {
    bob = online(1, "bob");
    context.registry = registry;
    context.plans = plans;
    context.max_payload = 2048;
    context.write_line = [this](std::string_view line) { lines.emplace_back(line); };
  }

  // A browse of bob's against the responder, with the end it sends when the link sends none.
  void browse(std::uint64_t token, p2p_transfer::LinkIdentity responder = kResponder) {
    auto snapshot = registry->snapshot_session(bob);
    ASSERT_TRUE(snapshot && *snapshot);
    register_response_plan(*plans, "bob",
                           ResponsePlan{**snapshot, bob, token, responder,
                                        protocol::WireMessage{213, protocol::Bytes::from_string("far")}, false});
  }

  DeliveryOutcome answer(std::uint16_t type, std::string payload, p2p_transfer::LinkIdentity from = kResponder) {
    protocol::WireMessage message{type, protocol::Bytes::from_string(std::move(payload))};
    return rt::block_on(runtime, take_browse_answer(context, "bob", from, std::move(message)));
  }

  session_registry::SessionHandle bob;
  std::shared_ptr<ResponsePlans> plans = std::make_shared<ResponsePlans>();
  ResponsePlanContext context;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(ResponsePlanTest, ABrowseWhoseLinkEndsBeforeItsEndGivesTheRequesterOneEnd) {
  browse(1);
  EXPECT_EQ(answer(212, "far \"a.mp3\""), DeliveryOutcome::Delivered);
  EXPECT_EQ(answer(212, "far \"b.mp3\"", kOtherLink), DeliveryOutcome::Undeliverable);
  rt::block_on(runtime, finish_browses_of_closed_links(context, nullptr, {kResponder}));
  EXPECT_EQ(frames_of(1), (Lines{"212 far \"a.mp3\"", "213 far"}));
  // What the link still sends after its end finds no plan.
  EXPECT_EQ(answer(212, "far \"c.mp3\""), DeliveryOutcome::Undeliverable);
  EXPECT_EQ(answer(213, "far"), DeliveryOutcome::Undeliverable);
  rt::block_on(runtime, finish_browses_of_closed_links(context, nullptr, {kResponder}));
  EXPECT_EQ(frames_of(1), Lines{});
  EXPECT_EQ(lines, (Lines{"KORVANE_LINK_BROWSE_DEGRADED error_id=response-source-mismatch",
                          "KORVANE_LINK_BROWSE_DEGRADED error_id=response-link-disconnected",
                          "KORVANE_LINK_BROWSE_DEGRADED error_id=response-plan-missing",
                          "KORVANE_LINK_BROWSE_DEGRADED error_id=response-plan-missing"}));
}

TEST_F(ResponsePlanTest, AClaimOfAPlanThatANewerBrowseReplacedSendsNothing) {
  browse(1);
  browse(2);
  rt::block_on(runtime, finish_response_plan(context, "bob", bob, 1, std::nullopt, "response-timeout"));
  EXPECT_EQ(frames_of(1), Lines{});
  EXPECT_EQ(lines, Lines{});
  // The newer browse is untouched: its entries and its own end still come.
  EXPECT_EQ(answer(212, "far \"a.mp3\""), DeliveryOutcome::Delivered);
  rt::block_on(runtime, finish_response_plan(context, "bob", bob, 2, std::nullopt, "response-timeout"));
  EXPECT_EQ(frames_of(1), (Lines{"212 far \"a.mp3\"", "213 far"}));
  EXPECT_EQ(lines, Lines{"KORVANE_LINK_BROWSE_DEGRADED error_id=response-timeout"});
}

TEST_F(ResponsePlanTest, ARequesterWhoLeftGetsNoEndButThePlanIsRemoved) {
  browse(1);
  ASSERT_TRUE(registry->unregister_session(bob, false));
  rt::block_on(runtime, finish_response_plan(context, "bob", bob, 1, std::nullopt, "response-requester-cleanup"));
  EXPECT_EQ(frames_of(1), Lines{});
  EXPECT_EQ(lines, Lines{"KORVANE_LINK_BROWSE_DEGRADED error_id=response-requester-cleanup"});
  EXPECT_TRUE(plans->plans.with([](auto& table) { return table.empty(); }).value_or(false));
}

// The end of the requester's session drops the browse it waited for, in any letter case of its
// name, so that a later browse of the name is not held up by it; a plan of another session, or
// one whose end is already being sent, stays.
TEST_F(ResponsePlanTest, AnEndedSessionsBrowseIsDroppedWithoutAnEnd) {
  const auto other = online(2, "bob2");
  browse(1);
  EXPECT_FALSE(drop_response_plan_of_ended_session(context, "bob", other));
  EXPECT_TRUE(drop_response_plan_of_ended_session(context, "BOB", bob));
  EXPECT_FALSE(drop_response_plan_of_ended_session(context, "bob", bob));
  EXPECT_TRUE(plans->plans.with([](auto& table) { return table.empty(); }).value_or(false));
  EXPECT_EQ(answer(212, "far \"a.mp3\""), DeliveryOutcome::Undeliverable);

  browse(2);
  ASSERT_TRUE(prepare_response_end(context, "bob", bob, 2, std::nullopt, std::nullopt));
  EXPECT_FALSE(drop_response_plan_of_ended_session(context, "bob", bob));
  EXPECT_FALSE(plans->plans.with([](auto& table) { return table.empty(); }).value_or(true));
  EXPECT_EQ(frames_of(1), Lines{});
  EXPECT_EQ(lines, (Lines{"KORVANE_LINK_BROWSE_DEGRADED error_id=response-requester-cleanup",
                          "KORVANE_LINK_BROWSE_DEGRADED error_id=response-plan-missing"}));
}

}  // namespace response_plan_tests
}  // namespace korvane::linked_user_relay
