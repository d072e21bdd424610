#include "session_registry/delivery.hpp"

#include <gtest/gtest.h>

#include "registry_test_support.hpp"
#include "rt/blocking.hpp"
#include "rt/runtime.hpp"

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
  auto first = fan_out_frame(recipients, frame);
  EXPECT_EQ(first.delivered, 2u);
  EXPECT_EQ(first.closed, 1u);
  EXPECT_FALSE(receivers[0].stop_signal().borrow());
  auto second = fan_out_frame(recipients, frame);
  EXPECT_EQ(second.delivered, 0u);
  EXPECT_EQ(second.full, 2u);
  EXPECT_EQ(second.closed, 1u);
  EXPECT_TRUE(receivers[0].stop_signal().borrow());
}

}  // namespace
}  // namespace korvane::session_registry
