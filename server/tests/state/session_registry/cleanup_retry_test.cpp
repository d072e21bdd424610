#include <gtest/gtest.h>

#include <thread>

#include "registry_test_support.hpp"
#include "state/session_registry/lifecycle/session_registration.hpp"

namespace korvane::session_registry {
namespace {

using namespace testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Polls (in real time, bounded) until the condition holds.
template <class Condition>
bool eventually(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

TEST(CleanupRetryDelayTest, TheDelayIsTheBackoffWithinTenPercent) {
  struct Case {
    std::chrono::nanoseconds backoff;
    std::optional<std::uint16_t> random;
    std::chrono::nanoseconds delay;
  };
  const Case cases[] = {
      {seconds(2), 0, milliseconds(1800)},
      {seconds(2), 400, milliseconds(2200)},
      {seconds(2), 65535, milliseconds(1800 + 65535 % 401)},
      {seconds(1), 0, milliseconds(1000)},  // never below one second
      {seconds(60), 12000, milliseconds(60000)},  // never above a minute
      {seconds(60), 0, milliseconds(54000)},
      {seconds(4), std::nullopt, seconds(4)},  // no random source: the plain backoff
      {milliseconds(5), 7, milliseconds(5)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanup_retry_delay(c.backoff, c.random), c.delay) << c.backoff.count() << " " << c.random.value_or(0);
  }
}

class CleanupRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hook->watch_clock(clock);
    registry->install_lifecycle_hook(hook);
  }
  void TearDown() override { (void)registry->shutdown_session_registry(); }

  SessionHandle online(std::string name, std::uint8_t n, std::optional<AccountId> user = std::nullopt) {
    auto handle = registry->reserve_session(name, session_id(n)).value();
    EXPECT_TRUE(registry->commit_session(handle, commit_of(identity_of(name, 1, user))).has_value());
    return handle;
  }

  // Moves the virtual clock to the record's due time, wakes the worker and waits for its attempt.
  bool run_due_attempt(const SessionHandle& handle) {
    auto record = registry->pending_cleanup_retry(handle);
    if (!record) return false;
    const auto attempts = hook->acquire_times().size();
    clock->set(record->due);
    registry->wake_cleanup_worker();
    return eventually([&] {
      auto now = registry->pending_cleanup_retry(handle);
      return hook->acquire_times().size() > attempts && (!now || now->due != record->due);
    });
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<RecordingHook> hook = std::make_shared<RecordingHook>();
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<SessionRegistry> registry = SessionRegistry::create(store, clock);
};

TEST_F(CleanupRetryTest, ABlockedRemovalIsRetriedOnTheDoublingSchedule) {
  auto handle = online("ann", 1);
  hook->refuse(true);
  const auto start = clock->now();
  {
    SessionRegistration registration{registry, handle};
    registration.release();
    EXPECT_FALSE(registration.active());
  }
  auto record = registry->pending_cleanup_retry(handle);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->due, start + seconds(1));

  std::vector<std::chrono::steady_clock::time_point> attempts;
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(run_due_attempt(handle)) << i;
    attempts.push_back(hook->acquire_times().back());
  }
  EXPECT_EQ(attempts[0], start + seconds(1));
  const double expected_gaps[] = {2, 4, 8, 16, 32, 60, 60, 60};
  for (std::size_t i = 0; i + 1 < attempts.size(); ++i) {
    const double gap = std::chrono::duration<double>(attempts[i + 1] - attempts[i]).count();
    EXPECT_GE(gap, expected_gaps[i] * 0.9) << i;
    EXPECT_LE(gap, std::min(expected_gaps[i] * 1.1, 60.0)) << i;
  }
  EXPECT_TRUE(registry->is_name_in_registry("ann").value());

  hook->refuse(false);
  ASSERT_TRUE(run_due_attempt(handle));
  EXPECT_EQ(registry->pending_cleanup_retry_count(), 0u);
  EXPECT_FALSE(registry->is_name_in_registry("ann").value());
  ASSERT_EQ(hook->events().size(), 2u);
  EXPECT_EQ(hook->events()[1].kind, LifecycleEvent::kLogout);
}

TEST_F(CleanupRetryTest, RepeatedHandoffsKeepOneRecordAndAGoneEntryEndsIt) {
  auto handle = online("bob", 2);
  ASSERT_TRUE(registry->enqueue_cleanup_retry(handle).has_value());
  const auto due = registry->pending_cleanup_retry(handle)->due;
  clock->advance(milliseconds(500));
  ASSERT_TRUE(registry->enqueue_cleanup_retry(handle).has_value());
  EXPECT_EQ(registry->pending_cleanup_retry_count(), 1u);
  EXPECT_EQ(registry->pending_cleanup_retry(handle)->due, due);

  // Someone else removes the entry first: the attempt finds nothing and drops the record.
  ASSERT_TRUE(registry->unregister_session(handle, true).has_value());
  clock->set(due);
  registry->wake_cleanup_worker();
  EXPECT_TRUE(eventually([&] { return registry->pending_cleanup_retry_count() == 0; }));
}

TEST_F(CleanupRetryTest, AfterShutdownAReleaseRemovesTheEntryAtOnce) {
  auto handle = online("cat", 3);
  ASSERT_TRUE(registry->ensure_cleanup_worker().has_value());
  ASSERT_TRUE(registry->shutdown_session_registry().has_value());
  EXPECT_EQ(registry->enqueue_cleanup_retry(handle).error(), SessionRegistryError::CleanupWorkerUnavailable);
  EXPECT_EQ(registry->ensure_cleanup_worker().error(), SessionRegistryError::CleanupWorkerUnavailable);
  hook->refuse(true);
  {
    SessionRegistration registration{registry, handle};
    EXPECT_EQ(cleanup_session(registration).error(), SessionRegistryError::CleanupWorkerUnavailable);
    EXPECT_TRUE(registration.active());
  }  // dropped: released, forced, without event
  EXPECT_FALSE(registry->is_name_in_registry("cat").value());
  EXPECT_EQ(hook->events().size(), 1u);  // the login only
}

TEST_F(CleanupRetryTest, ShutdownWritesEveryTotalAndReportsAFailureAtTheEnd) {
  online("ann", 1, account(1));
  online("bob", 2, account(2));
  online("cat", 3, account(3));
  online("dan", 4);  // unregistered: nothing to write
  store->fail_for(account(2));
  EXPECT_EQ(registry->shutdown_session_registry().error(), SessionRegistryError::TransferPersistenceFailed);
  std::set<AccountId> written;
  for (const auto& write : store->totals()) written.insert(write.user_id);
  EXPECT_EQ(written, (std::set<AccountId>{account(1), account(3)}));
}

TEST_F(CleanupRetryTest, RegistrationReadsStopOnceInactive) {
  auto handle = online("eve", 5);
  registry->record_session_close_request(handle, CloseRequest{kCloseRequestStatsPush, 0});
  SessionRegistration registration{registry, handle};
  EXPECT_EQ(registration.read_close_request(), (CloseRequest{kCloseRequestStatsPush, 0}));
  registration.mark_server_ping_answered();
  EXPECT_TRUE(registry->session_answered_server_ping(handle));
  auto withdrawn = registration.withdraw_registration();
  ASSERT_TRUE(withdrawn.has_value() && withdrawn->has_value());
  EXPECT_TRUE(**withdrawn);
  EXPECT_TRUE(registry->published_index().value()->empty());
  ASSERT_TRUE(cleanup_session(registration).has_value());
  EXPECT_FALSE(registration.active());
  EXPECT_FALSE(registration.read_close_request().has_value());
  EXPECT_FALSE(registration.withdraw_registration().has_value());
}

}  // namespace
}  // namespace korvane::session_registry
