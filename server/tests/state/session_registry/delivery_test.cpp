#include "state/session_registry/delivery/delivery.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "registry_test_support.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::session_registry {
namespace {

using namespace testing;
using enum DeliveryOutcome;

TEST(DeliveryOutcomeTest, OneDeliveryWinsThenAForwardThenTheFirstFailure) {
  struct Case {
    std::vector<DeliveryOutcome> outcomes;
    DeliveryOutcome combined;
  };
  const Case cases[] = {
      {{}, Offline},
      {{Undeliverable, Delivered, EncodingFailed}, Delivered},
      {{Offline, Forwarded, Undeliverable}, Forwarded},
      {{Offline, Undeliverable, EncodingFailed}, Undeliverable},
      {{EncodingFailed, Offline}, EncodingFailed},
      {{Undeliverable, Forwarded}, Forwarded},
  };
  for (const auto& c : cases) {
    DeliveryOutcome combined = Offline;
    for (auto outcome : c.outcomes) combined = combine_delivery_outcomes(combined, outcome);
    EXPECT_EQ(combined, c.combined) << c.outcomes.size();
  }
}

TEST(SplitFirstWordTest, SplitsAtTheFirstSpace) {
  EXPECT_FALSE(split_first_word("word").has_value());
  EXPECT_EQ(split_first_word("a b c"), (std::pair<std::string, std::string>{"a", "b c"}));
  EXPECT_EQ(split_first_word(" lead"), (std::pair<std::string, std::string>{"", "lead"}));
}

class DeliveryTest : public ::testing::Test {
 protected:
  // A committed session whose receiver the test keeps.
  LocalTarget online(std::string name, std::uint8_t n, std::uint64_t byte_limit, bool utf8 = true) {
    auto handle = registry->reserve_additional_session(name, session_id(n)).value();
    auto channel = create_client_egress(byte_limit);
    auto identity = identity_of(name, 1, account(1));
    identity.utf8_text = utf8;
    EXPECT_TRUE(registry
                    ->commit_session(handle, CommitRequest{.egress = channel.egress,
                                                           .identity = identity,
                                                           .login_password = std::nullopt,
                                                           .peer_address = ipv4(192, 0, 2, 1)})
                    .has_value());
    receivers.push_back(std::move(channel.receiver));
    return LocalTarget{registry->snapshot_session(handle).value().value(), name, handle};
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  std::shared_ptr<SessionRegistry> registry = SessionRegistry::create();
  DeliveryContext context{registry, 200, std::make_shared<LinkRouteHook>()};
  std::vector<EgressReceiver> receivers;
};

protocol::WireMessage message_of(std::size_t payload) {
  return protocol::WireMessage{205, protocol::Bytes::from_string(std::string(payload, 'a'))};
}

TEST_F(DeliveryTest, LocalDeliveryChecksTheEntryTheSizeAndTheQueue) {
  auto target = online("ann", 1, 128);  // two slots, 128 bytes
  EXPECT_EQ(deliver_frame_to_session(context, target, message_of(201)), EncodingFailed);
  EXPECT_EQ(deliver_frame_to_session(context, target, message_of(10)), Delivered);
  // 110 bytes are in flight: the next one does not fit the budget.
  EXPECT_EQ(rt::block_on(runtime, deliver_message_to_session(context, target, message_of(10))), Undeliverable);
  EXPECT_FALSE(receivers[0].stop_signal().borrow());
  EXPECT_EQ(rt::block_on(runtime, deliver_to_user(context, target, message_of(10))), Undeliverable);
  EXPECT_TRUE(receivers[0].stop_signal().borrow());
  auto taken = receivers[0].try_take();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->frames.at(0).size(), 4u + 10u);

  ASSERT_TRUE(registry->unregister_session(target.handle, false).has_value());
  EXPECT_EQ(deliver_frame_to_session(context, target, message_of(10)), Offline);
  EXPECT_EQ(rt::block_on(runtime, deliver_message_to_session(context, target, message_of(10))), Offline);
  EXPECT_FALSE(receivers[0].try_take().has_value());
}

TEST_F(DeliveryTest, ARemoteUserWithoutARouteIsUndeliverable) {
  EXPECT_EQ(rt::block_on(runtime, deliver_to_user(context, RemoteTarget{"far", 1, 1}, message_of(1))), Undeliverable);
}

TEST_F(DeliveryTest, LinkTextsAreReencodedPerSession) {
  online("bob", 1, 64);  // one slot, full after one message
  online("bob", 2, 6400, false);
  EXPECT_EQ(deliver_text_to_user_sessions(context, "nobody", "hi", true, 205), Offline);
  EXPECT_EQ(deliver_text_to_user_sessions(context, "bob", "\xff", true, 205), Undeliverable);
  EXPECT_EQ(deliver_text_to_user_sessions(context, "bob", "hi", true, 205), Delivered);
  // The first queue is full now, the second still takes the text.
  EXPECT_EQ(deliver_text_to_user_sessions(context, "bob", "hi", true, 205), Delivered);
  // A character CP932 cannot carry fails for the CP932 session only; the other is full.
  EXPECT_EQ(deliver_text_to_user_sessions(context, "bob", "\xf0\x9f\x98\x80", true, 205), Undeliverable);
}

TEST_F(DeliveryTest, FanOutCountsEachWayARecipientCanFail) {
  online("m1", 1, 64);
  online("m2", 2, 64);
  online("m3", 3, 64);
  auto frame = protocol::Bytes::from_string(std::string(4, '\0'));
  auto recipients = registry->collect_announcement_recipients().value();
  ASSERT_EQ(recipients.size(), 3u);
  receivers.pop_back();  // the third session has ended
  EXPECT_EQ(fan_out_frame(recipients, frame), (FanOutCounts{3, 2, 0, 0, 1}));
  EXPECT_FALSE(receivers[0].stop_signal().borrow());
  // Each message is meant for its own session only, and carries the one shared frame.
  auto taken = receivers[0].try_take();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->kind, EgressMessage::Kind::FramesForSession);
  ASSERT_TRUE(taken->target.has_value());
  const SessionHandle target{taken->target->id, taken->target->generation};
  EXPECT_EQ(std::count_if(recipients.begin(), recipients.end(), [&](const auto& r) { return r.share_key == target; }), 1);
  EXPECT_EQ(taken->frames.at(0).data(), frame.data());
  EXPECT_EQ(fan_out_frame(recipients, frame), (FanOutCounts{3, 1, 0, 1, 1}));
  EXPECT_FALSE(receivers[0].stop_signal().borrow());
  EXPECT_TRUE(receivers[1].stop_signal().borrow());
  for (auto& recipient : recipients) recipient.session_open->store(false);
  EXPECT_EQ(fan_out_frame(recipients, frame), (FanOutCounts{3, 0, 3, 0, 0}));
  EXPECT_EQ(fan_out_frame({}, frame), FanOutCounts{});
}

TEST(CoalescedNotifications, OneMessagePerRecipientInFirstNotificationOrder) {
  auto frame = [](char c) { return protocol::Bytes::from_string(std::string(1, c)); };
  auto first = create_client_egress(1024);
  auto second = create_client_egress(1024);
  auto full = create_client_egress(64);  // room for one message
  ASSERT_TRUE(try_send_user_egress(full.egress, EgressMessage::one_frame(frame('x'))).has_value());
  const SessionHandle one{SessionId{{1}}, 1};
  const SessionHandle one_later{SessionId{{1}}, 2};  // same id, another generation
  const SessionHandle blocked{SessionId{{3}}, 1};
  const SessionHandle without_queue{SessionId{{4}}, 1};
  auto shared = [](const EgressChannel& channel) { return std::make_shared<const UserEgress>(channel.egress); };
  std::vector<QueuedNotification> batch;
  batch.push_back({{frame('a')}, one, shared(first)});
  batch.push_back({{frame('b')}, one_later, shared(second)});
  batch.push_back({{}, blocked, shared(full)});  // no frames: left out
  batch.push_back({{frame('c'), frame('d')}, one, shared(first)});
  batch.push_back({{frame('e')}, blocked, shared(full)});
  batch.push_back({{frame('f')}, one, shared(first)});
  batch.push_back({{frame('g')}, without_queue, nullptr});
  batch.push_back({{frame('h')}, without_queue, nullptr});
  EXPECT_EQ(deliver_coalesced_notifications(std::move(batch)), (CoalescedCounts{4, 1, 1, 2}));
  auto joined = first.receiver.try_take();
  ASSERT_TRUE(joined.has_value());
  std::string text;
  for (const auto& f : joined->frames) text += std::string(f.view());
  EXPECT_EQ(text, "acdf");
  EXPECT_FALSE(first.receiver.try_take().has_value());
  EXPECT_EQ(second.receiver.try_take()->frames.size(), 1u);
  EXPECT_TRUE(full.receiver.stop_signal().borrow());
  EXPECT_FALSE(first.receiver.stop_signal().borrow());
  EXPECT_EQ(deliver_coalesced_notifications({}), CoalescedCounts{});
}

}  // namespace
}  // namespace korvane::session_registry
