#include "state/session_registry/delivery/user_egress.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::session_registry {
namespace {

// A frame of n bytes (its content does not matter to the queue).
protocol::Bytes frame_of(std::size_t n) { return protocol::Bytes::from_string(std::string(n, 'x')); }

TEST(UserEgressTest, ChargesAndSlotsFollowTheirRules) {
  struct Case {
    std::vector<std::size_t> frames;
    std::uint64_t charge;
  };
  const Case cases[] = {{{}, 64}, {{0}, 96}, {{0, 0}, 128}, {{10}, 106}, {{5, 7}, 140}};
  for (const auto& c : cases) {
    std::vector<protocol::Bytes> frames;
    for (auto n : c.frames) frames.push_back(frame_of(n));
    EXPECT_EQ(egress_charge(EgressMessage::plain_frames(std::move(frames))), c.charge) << c.frames.size();
  }
  EXPECT_EQ(egress_charge(EgressMessage::shutdown()), 64u);
  const std::pair<std::uint64_t, std::size_t> slots[] = {{0, 1}, {63, 1}, {64, 1}, {128, 2}, {6400, 100}};
  for (auto [limit, expected] : slots) EXPECT_EQ(egress_queue_slots(limit), expected) << limit;
}

TEST(UserEgressTest, TheBudgetAdmitsUpToItsLimitInclusive) {
  struct Case {
    std::uint64_t in_flight;
    std::uint64_t charge;
    bool admitted;
    std::uint64_t after;
  };
  const Case cases[] = {
      {904, 96, true, 1000},   // exactly the limit
      {905, 96, false, 905},   // one byte over: refused, nothing charged
      {0, 5000, true, 5000},   // anything enters an empty budget
      {1, 5000, false, 1},     // but not once something is in flight
      {std::numeric_limits<std::uint64_t>::max() - 1, 96, false, std::numeric_limits<std::uint64_t>::max() - 1},
  };
  for (const auto& c : cases) {
    EgressBudget budget{1000};
    budget.in_flight = c.in_flight;
    EXPECT_EQ(try_charge_egress_budget(budget, c.charge), c.admitted) << c.in_flight;
    EXPECT_EQ(budget.in_flight.load(), c.after) << c.in_flight;
  }
  EgressBudget budget{1000};
  budget.in_flight = 10;
  release_egress_budget(budget, 96);
  EXPECT_EQ(budget.in_flight.load(), 0u);
  force_charge_egress_budget(budget, std::numeric_limits<std::uint64_t>::max());
  force_charge_egress_budget(budget, 5);
  EXPECT_EQ(budget.in_flight.load(), std::numeric_limits<std::uint64_t>::max());
}

TEST(UserEgressTest, RefusedSendsHandTheMessageBackAndLeaveTheBudget) {
  // 128 bytes: two slots.
  auto channel = create_client_egress(128);
  auto& egress = channel.egress;
  ASSERT_TRUE(try_send_user_egress(egress, EgressMessage::one_frame(frame_of(0))).has_value());
  EXPECT_EQ(egress.byte_budget->in_flight.load(), 96u);
  // Over the byte limit: 96 + 96 > 128.
  auto refused = try_send_user_egress(egress, EgressMessage::one_frame(frame_of(3)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, EgressSendErrorKind::Full);
  EXPECT_EQ(refused.error().message.frames.at(0).size(), 3u);
  EXPECT_EQ(egress.byte_budget->in_flight.load(), 96u);

  // Taking the message gives its charge back; the queue then admits again.
  auto taken = channel.receiver.try_take();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(egress.byte_budget->in_flight.load(), 0u);

  // A closed queue refuses with Closed even when the budget admits, and gives the bytes back.
  { auto gone = std::move(channel.receiver); }
  auto closed = try_send_user_egress(egress, EgressMessage::one_frame(frame_of(0)));
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind, EgressSendErrorKind::Closed);
  EXPECT_EQ(egress.byte_budget->in_flight.load(), 0u);
}

TEST(UserEgressTest, SlotsRefuseWhenTheBudgetStillAdmits) {
  auto console = create_console_egress();
  EXPECT_EQ(console.egress.byte_budget, nullptr);
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(try_send_user_egress(console.egress, EgressMessage::one_frame(frame_of(1000))).has_value()) << i;
  }
  auto full = try_send_user_egress(console.egress, EgressMessage::one_frame(frame_of(0)));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().kind, EgressSendErrorKind::Full);
}

TEST(UserEgressTest, ADroppedReceiverAnswersAPendingSettleRequestWithNever) {
  auto channel = create_client_egress(6400);
  auto [reply, answer] = rt::oneshot::channel<void>();
  ASSERT_TRUE(try_send_user_egress(channel.egress, EgressMessage::share_settle_request(std::move(reply))).has_value());
  EXPECT_EQ(answer.try_recv().error(), rt::TryRecvError::Empty);
  { auto session_ended = std::move(channel.receiver); }
  EXPECT_EQ(answer.try_recv().error(), rt::TryRecvError::Closed);
}

TEST(UserEgressTest, TheStopSignalIsRaisedOnlyWhileWatched) {
  auto channel = create_client_egress(6400);
  raise_stop_signal(channel.egress);
  raise_stop_signal(channel.egress);
  EXPECT_TRUE(channel.receiver.stop_signal().borrow());
  { auto gone = std::move(channel.receiver); }
  raise_stop_signal(channel.egress);  // nobody watches: nothing happens
}

class EgressWaitTest : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
};

TEST_F(EgressWaitTest, APermitWaitsForASlotAndSendsWithoutACheck) {
  auto channel = create_client_egress(64);  // one slot
  ASSERT_TRUE(try_send_user_egress(channel.egress, EgressMessage::one_frame(frame_of(0))).has_value());
  auto waiter = rt::spawn(runtime, reserve_egress_permit(channel.egress));
  ASSERT_TRUE(channel.receiver.try_take().has_value());
  auto permit = rt::block_on(runtime, waiter.join());
  ASSERT_TRUE(permit.has_value() && permit->has_value());
  send_user_egress_with_permit(std::move(**permit), channel.egress.byte_budget,
                               EgressMessage::one_frame(frame_of(500)));
  EXPECT_EQ(channel.egress.byte_budget->in_flight.load(), 596u);
  ASSERT_TRUE(channel.receiver.try_take().has_value());
  EXPECT_EQ(channel.egress.byte_budget->in_flight.load(), 0u);
}

TEST_F(EgressWaitTest, ClosedQueuesAnswerTheWaitsAtOnce) {
  auto first = create_client_egress(64);
  auto second = create_client_egress(64);
  auto first_egress = first.egress;
  { auto gone = std::move(first.receiver); }
  EXPECT_FALSE(rt::block_on(runtime, reserve_egress_permit(first_egress)).has_value());
  EXPECT_EQ(rt::block_on(runtime, wait_first_egress_closed(first_egress, second.egress)), 0);
  auto third = create_client_egress(64);
  auto waiter = rt::spawn(runtime, wait_first_egress_closed(third.egress, second.egress));
  { auto gone = std::move(second.receiver); }
  EXPECT_EQ(rt::block_on(runtime, waiter.join()), 1);
}

}  // namespace
}  // namespace korvane::session_registry
