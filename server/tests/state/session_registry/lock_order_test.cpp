// The registry's locks in the server's lock order: the ordinary paths (commit, removal with an
// early release of `state`, hooked speed changes, cleanup retries) nest them as ranked, and a
// reversed nesting stops the process in debug builds instead of deadlocking.

#include <gtest/gtest.h>

#include "base/lock_rank/lock_rank.hpp"
#include "registry_test_support.hpp"
#include "state/session_registry/lifecycle/session_registration.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::session_registry {
namespace {

using namespace testing;
using lock_rank::highest_held_rank;
using lock_rank::LockRank;
using lock_rank::RankGuard;

// A lifecycle hook that reads the registry while a slot is being reserved, which happens under
// `state`: without the rank check that read would wait on `state` for ever.
class ReadingHook final : public LifecycleHook {
 public:
  std::unique_ptr<LifecycleSlot> acquire() override {
    if (auto registry = registry_.lock()) (void)registry->revision();
    return nullptr;
  }
  std::weak_ptr<SessionRegistry> registry_;
};

TEST(RegistryLockOrderTest, TheOrdinaryPathsNestTheirLocksInRankOrder) {
  auto clock = std::make_shared<FakeClock>();
  auto hook = std::make_shared<RecordingHook>();
  auto registry = SessionRegistry::create(std::make_shared<FakeStore>(), clock);
  registry->install_lifecycle_hook(hook);
  {
    auto ownership = registry->hold_login_ownership();  // logins hold it around their registry calls
    auto handle = registry->reserve_additional_session("ann", session_id(1)).value();
    ASSERT_TRUE(registry->commit_session(handle, commit_of(identity_of("ann", 1, account(1)))).has_value());
  }
  auto second = registry->reserve_additional_session("ann", session_id(2)).value();
  ASSERT_TRUE(registry->commit_session(second, commit_of(identity_of("ann", 1, account(1)))).has_value());
  ASSERT_TRUE(registry->change_speed_with_lifecycle(std::nullopt, second, 7).has_value());
  // The removal releases `state` early and takes it again to publish.
  ASSERT_TRUE(registry->unregister_session(second, true).has_value());
  EXPECT_EQ(highest_held_rank(), 0);

  // A removal the hook refuses goes to the retry worker, whose locks rank after the removal's.
  auto third = registry->reserve_additional_session("bob", session_id(3)).value();
  ASSERT_TRUE(registry->commit_session(third, commit_of(identity_of("bob"))).has_value());
  SessionRegistration registration(registry, third);
  hook->refuse(true);
  ASSERT_TRUE(cleanup_session(registration).has_value());
  EXPECT_EQ(registry->pending_cleanup_retry_count(), 1u);
  hook->refuse(false);
  clock->advance(std::chrono::seconds(2));
  registry->wake_cleanup_worker();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (registry->pending_cleanup_retry_count() != 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(registry->pending_cleanup_retry_count(), 0u);
  EXPECT_TRUE(registry->shutdown_session_registry().has_value());
  EXPECT_EQ(highest_held_rank(), 0);
}

TEST(RegistryLockOrderDeathTest, AReversedNestingStops) {
#ifdef NDEBUG
  GTEST_SKIP() << "the rank check runs in debug builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto registry = SessionRegistry::create();
  // The login-ownership lock comes before every registry lock.
  EXPECT_DEATH(
      {
        auto lifecycle = registry->lock_lifecycle();
        auto ownership = registry->hold_login_ownership();
      },
      "lock order violated");
  // The registry is never read under the remote-user directory's lock.
  EXPECT_DEATH(
      {
        RankGuard directory{LockRank::RemoteDirectory};
        (void)registry->revision();
      },
      "lock order violated");
  // A hook that reads the registry from the commit's slot acquisition, under the lifecycle
  // hook's lock.
  EXPECT_DEATH(
      {
        auto hook = std::make_shared<ReadingHook>();
        hook->registry_ = registry;
        registry->install_lifecycle_hook(hook);
        auto handle = registry->reserve_session("ann", session_id(1)).value();
        (void)registry->commit_session(handle, commit_of(identity_of("ann")));
      },
      "lock order violated");
#endif
}

}  // namespace
}  // namespace korvane::session_registry
