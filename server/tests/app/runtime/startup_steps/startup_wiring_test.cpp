#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../storage/db/schema/migrated_database.hpp"
#include "storage/db/statement.hpp"
#include "app/runtime/startup_steps/link_pusher_channels.hpp"
#include "app/runtime/startup_steps/registered_login_readiness.hpp"
#include "app/runtime/startup_steps/runtime_settings_channel.hpp"
#include "app/runtime/startup_steps/user_lifecycle_sink.hpp"

namespace korvane::runtime_bootstrap::startup_steps {
namespace {

TEST(UserLifecycleSink, HoldsTwoPlacesPerSessionAndAnUnusedPlaceComesBack) {
  auto registry = session_registry::SessionRegistry::create();
  auto [sender, receiver] = rt::mpsc::bounded<UserLifecycleMessage>(user_lifecycle_channel_capacity(1));
  UserLifecycleSink sink(sender);
  auto first = sink.acquire();
  auto second = sink.acquire();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(sink.acquire(), nullptr);  // full: the registry decides
  second.reset();                      // dropped unused
  auto third = sink.acquire();
  ASSERT_NE(third, nullptr);
  first->emit(session_registry::LifecycleEvent{});
  auto queued = receiver.try_recv();
  ASSERT_TRUE(queued);
  EXPECT_TRUE(std::holds_alternative<session_registry::LifecycleEvent>(*queued));
  receiver.close();
  third.reset();
  EXPECT_EQ(sink.acquire(), nullptr);  // closed
}

// With a recorder, a login or logout is recorded at once and its place comes back unused; the
// changes that are not events still take their place on the queue.
TEST(UserLifecycleSink, RecordsEventsAtOnceAndQueuesTheRest) {
  auto [sender, receiver] = rt::mpsc::bounded<UserLifecycleMessage>(user_lifecycle_channel_capacity(1));
  std::vector<std::uint8_t> recorded;
  UserLifecycleSink sink(sender, [&recorded](const session_registry::LifecycleEvent& event) {
    recorded.push_back(event.kind);
  });
  auto login = sink.acquire();
  auto speed = sink.acquire();
  ASSERT_NE(login, nullptr);
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(sink.acquire(), nullptr);
  session_registry::LifecycleEvent event;
  event.kind = session_registry::LifecycleEvent::kLogout;
  login->emit(event);
  login->emit(event);  // a slot carries one event
  EXPECT_EQ(recorded, std::vector<std::uint8_t>{session_registry::LifecycleEvent::kLogout});
  EXPECT_FALSE(receiver.try_recv());
  auto again = sink.acquire();  // the recorded event's place came back
  EXPECT_NE(again, nullptr);
  auto [completion, answer] = rt::oneshot::channel<session_registry::SpeedChangeResult>();
  speed->request_speed_change(session_registry::SpeedChangeRequest{{}, {}, 3, std::move(completion)});
  auto queued = receiver.try_recv();
  ASSERT_TRUE(queued);
  EXPECT_TRUE(std::holds_alternative<session_registry::SpeedChangeRequest>(*queued));
}

// With links the pusher publishes logins and logouts: a recorded event still takes its place on
// the queue, recorded once.
TEST(UserLifecycleSink, QueuesARecordedEventWhenThePusherPublishesIt) {
  auto [sender, receiver] = rt::mpsc::bounded<UserLifecycleMessage>(user_lifecycle_channel_capacity(1));
  std::size_t recorded = 0;
  UserLifecycleSink sink(
      sender, [&recorded](const session_registry::LifecycleEvent&) { ++recorded; }, true);
  auto login = sink.acquire();
  ASSERT_NE(login, nullptr);
  session_registry::LifecycleEvent event;
  event.kind = session_registry::LifecycleEvent::kLogin;
  login->emit(event);
  login->emit(event);
  EXPECT_EQ(recorded, 1u);
  auto queued = receiver.try_recv();
  ASSERT_TRUE(queued);
  EXPECT_EQ(std::get<session_registry::LifecycleEvent>(*queued).kind, session_registry::LifecycleEvent::kLogin);
  EXPECT_FALSE(receiver.try_recv());
}

// The observer hears of each event that goes on the queue, before the pusher could take it (the
// links' wait for a user's login relies on that), and of no event that stays off the queue.
TEST(UserLifecycleSink, TellsTheObserverOfAQueuedEventBeforeItIsQueued) {
  struct Case {
    const char* name;
    bool recorder;
    bool queue_recorded;
    bool told;
  };
  const Case cases[] = {
      {"no recorder", false, false, true},
      {"recorded and queued for the pusher", true, true, true},
      {"recorded only", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto queue = rt::mpsc::bounded<UserLifecycleMessage>(user_lifecycle_channel_capacity(1));
    auto& receiver = queue.second;
    std::vector<std::string> told;
    bool queued_before_told = false;
    LifecycleEventRecorder record;
    if (c.recorder) record = [](const session_registry::LifecycleEvent&) {};
    UserLifecycleSink sink(queue.first, std::move(record), c.queue_recorded,
                           [&](const session_registry::LifecycleEvent& event) {
                             told.push_back(event.identity.display_name);
                             queued_before_told = queued_before_told || receiver.try_recv().has_value();
                           });
    auto login = sink.acquire();
    ASSERT_NE(login, nullptr);
    session_registry::LifecycleEvent event;
    event.kind = session_registry::LifecycleEvent::kLogin;
    event.identity.display_name = "amod";
    login->emit(event);
    login->emit(event);  // a slot carries one event
    EXPECT_EQ(told, c.told ? std::vector<std::string>{"amod"} : std::vector<std::string>{});
    EXPECT_FALSE(queued_before_told);
    EXPECT_EQ(receiver.try_recv().has_value(), c.told);
  }
}

class FakeStream final : public runtime_bootstrap::startup_steps::OperationLogStreamChecks {
 public:
  FakeStream(bool lock, bool second, std::uint8_t state) : lock_(lock), second_(second), state_(state) {}
  bool lock_usable() const override { return lock_; }
  bool second_check() const override { return second_; }
  std::uint8_t state() const override { return state_; }

 private:
  bool lock_;
  bool second_;
  std::uint8_t state_;
};

class ReadinessTest : public ::testing::Test {
 protected:
  std::expected<std::shared_ptr<runtime_bootstrap::startup_steps::RegisteredLoginRuntime>, ReadinessFailure> check(
      std::shared_ptr<runtime_bootstrap::startup_steps::OperationLogStreamChecks> stream,
      const session_registry::SessionRegistry& registry) {
    return check_registered_login_readiness(RegisteredLoginCandidate{*main_.database, std::move(stream), 2048},
                                            protocol_text::ProtocolLocale::En, registry);
  }

  db::schema::testing::MigratedDatabase main_;
  std::shared_ptr<session_registry::SessionRegistry> registry_ = session_registry::SessionRegistry::create();
};

TEST_F(ReadinessTest, TheFirstFailingCheckNamesTheStage) {
  struct Case {
    std::shared_ptr<FakeStream> stream;
    std::optional<ReadinessStage> stage;
  };
  const Case cases[] = {
      {std::make_shared<FakeStream>(true, true, 255), std::nullopt},
      {nullptr, ReadinessStage::OperationLogLock},
      {std::make_shared<FakeStream>(false, true, 255), ReadinessStage::OperationLogLock},
      {std::make_shared<FakeStream>(true, false, 255), ReadinessStage::OperationLogState},
      {std::make_shared<FakeStream>(true, true, 0), ReadinessStage::OperationLogState},
      {std::make_shared<FakeStream>(true, true, 1), ReadinessStage::OperationLogStateOne},
      {std::make_shared<FakeStream>(true, true, 2), ReadinessStage::OperationLogStateTwo},
  };
  for (const auto& c : cases) {
    auto ready = check(c.stream, *registry_);
    if (!c.stage) {
      ASSERT_TRUE(ready);
      EXPECT_EQ((*ready)->max_payload, 2048u);
      EXPECT_EQ((*ready)->words->at(0).load(), 0u);
    } else {
      ASSERT_FALSE(ready);
      EXPECT_EQ(ready.error().stage, *c.stage);
    }
  }
  registry_->poison_state_for_test();
  auto poisoned = check(std::make_shared<FakeStream>(true, true, 255), *registry_);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().stage, ReadinessStage::WallopRecipients);
}

TEST_F(ReadinessTest, AUserStateWithoutTheWallopColumnStopsAtStageOne) {
  {
    auto connection = main_.database->writer();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(db::execute_batch(connection->connection(),
                                  "ALTER TABLE user_state DROP COLUMN generic_wallop_preference"));
  }
  auto ready = check(std::make_shared<FakeStream>(true, true, 255), *registry_);
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().stage, ReadinessStage::UserStateColumns);
}

TEST(RuntimeSettingsChannel, RefusesAServerNameWithAControlCharacterAndKeepsOnlyNewerRevisions) {
  for (const std::string& name : {std::string("bad\x01name"), std::string("bad\x7fname"), std::string("bad\xc2\x85")}) {
    EXPECT_FALSE(open_runtime_settings_channel({}, name)) << name;
  }
  open_nap_settings::ClientProtocolSettings settings;
  settings.revision = 5;
  auto channel = open_runtime_settings_channel(settings, "nap.example");
  ASSERT_TRUE(channel);
  auto receiver = (*channel)->subscribe();
  settings.revision = 5;
  EXPECT_FALSE((*channel)->offer({settings, "same"}));
  settings.revision = 6;
  EXPECT_TRUE((*channel)->offer({settings, "newer"}));
  EXPECT_EQ(receiver.borrow().server_name, "newer");
}

}  // namespace
}  // namespace korvane::runtime_bootstrap::startup_steps
