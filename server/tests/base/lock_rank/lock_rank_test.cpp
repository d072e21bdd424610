#include "base/lock_rank/lock_rank.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>

namespace korvane::lock_rank {
namespace {

#ifdef NDEBUG
#define SKIP_IN_RELEASE() GTEST_SKIP() << "the rank check runs in debug builds"
#else
#define SKIP_IN_RELEASE() (void)0
#endif

TEST(LockRankTest, RanksAreGivenUpInWhateverOrderTheirLocksEnd) {
  SKIP_IN_RELEASE();
  std::optional<RankGuard> ownership{std::in_place, LockRank::UserOwnership};
  std::optional<RankGuard> state{std::in_place, LockRank::RegistryState};
  ownership.reset();  // released first, although taken first
  EXPECT_EQ(highest_held_rank(), static_cast<std::uint8_t>(LockRank::RegistryState));
  state.reset();
  EXPECT_EQ(highest_held_rank(), 0);

  RankGuard early{LockRank::RegistryState};
  early.release();  // the lock ended before its guard
  early.release();
  RankGuard moved_from{LockRank::ChannelRegistry};
  {
    RankGuard moved{std::move(moved_from)};
    EXPECT_EQ(highest_held_rank(), static_cast<std::uint8_t>(LockRank::ChannelRegistry));
  }
  EXPECT_EQ(highest_held_rank(), 0);  // the moved-from guard holds nothing
}

TEST(LockRankTest, EachThreadKeepsItsOwnRanks) {
  SKIP_IN_RELEASE();
  RankGuard directory{LockRank::RemoteDirectory};
  std::thread other([] {
    EXPECT_EQ(highest_held_rank(), 0);
    RankGuard ownership{LockRank::UserOwnership};
  });
  other.join();
}

TEST(LockRankDeathTest, AReversedNestingStopsTheProcess) {
  SKIP_IN_RELEASE();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    LockRank outer;
    LockRank inner;
  };
  const Case cases[] = {
      {"state before the removal lock", LockRank::RegistryState, LockRank::RegistryLifecycle},
      {"the directory before the registry", LockRank::RemoteDirectory, LockRank::RegistryState},
      {"the same rank twice", LockRank::LiveSetting, LockRank::LiveSetting},
      {"the pending retries before the removal lock", LockRank::RetryPending, LockRank::RegistryLifecycle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          RankGuard outer{c.outer};
          RankGuard inner{c.inner};
        },
        "lock order violated");
  }
  // A rank given up early no longer counts, but one still held below it does.
  EXPECT_DEATH(
      {
        RankGuard ownership{LockRank::UserOwnership};
        RankGuard state{LockRank::RegistryState};
        ownership.release();
        RankGuard lifecycle{LockRank::RegistryLifecycle};
      },
      "lock order violated");
}

TEST(LockRankDeathTest, ARankedLockChecksBeforeItWaits) {
  SKIP_IN_RELEASE();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Taking the same mutex again would hang for ever; the rank check stops first.
  std::mutex ownership;
  auto take_twice = [&] {
    RankedLock first(ownership, LockRank::UserOwnership);
    RankedLock again(ownership, LockRank::UserOwnership);
  };
  EXPECT_DEATH(take_twice(), "lock order violated");
}

}  // namespace
}  // namespace korvane::lock_rank
