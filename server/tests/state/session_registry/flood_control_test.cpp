#include <gtest/gtest.h>

#include "registry_test_support.hpp"
#include "state/session_registry/operations/flood_digest.hpp"

namespace korvane::session_registry {
namespace {

using namespace testing;
using std::chrono::seconds;

class FloodControlTest : public ::testing::Test {
 protected:
  SessionHandle online(std::string name, std::uint8_t n, std::uint8_t level = 1) {
    auto handle = registry->reserve_additional_session(name, session_id(n)).value();
    EXPECT_TRUE(registry->commit_session(handle, commit_of(identity_of(name, level))).has_value());
    return handle;
  }

  FloodVerdict check(const SessionHandle& handle, std::string_view target, std::string_view text,
                     std::chrono::steady_clock::duration at) {
    return registry->check_flood(handle, target, text, policy, start + at).value();
  }

  std::size_t history_targets(const SessionHandle& handle) {
    return registry->snapshot_session(handle).value()->flood_history.size();
  }

  std::shared_ptr<SessionRegistry> registry = SessionRegistry::create();
  FloodPolicy policy{.window_secs = 10, .repeat_limit = 2, .message_limit = 5, .block_minutes = 3, .enabled = true};
  std::chrono::steady_clock::time_point start{std::chrono::hours(5)};
};

TEST_F(FloodControlTest, TheThirdRepeatWithinTheWindowMuzzlesForTheBlockTime) {
  auto ann = online("ann", 1);
  EXPECT_EQ(check(ann, "#chat", "hi", seconds(0)), FloodVerdict::Pass);
  EXPECT_EQ(check(ann, "#chat", "hi", seconds(1)), FloodVerdict::Pass);
  EXPECT_EQ(check(ann, "#chat", "hi", seconds(2)), FloodVerdict::Flood);
  // Muzzled for three minutes from the flood: anything is blocked, nothing recorded.
  EXPECT_EQ(check(ann, "#other", "new", seconds(2) + std::chrono::minutes(3) - std::chrono::nanoseconds(1)),
            FloodVerdict::Blocked);
  EXPECT_TRUE(registry->is_user_muzzled(ann, start + seconds(100)).value());
  // The muzzle has ended and the history starts empty: two repeats pass again.
  EXPECT_EQ(check(ann, "#chat", "hi", seconds(2) + std::chrono::minutes(3)), FloodVerdict::Pass);
  EXPECT_EQ(check(ann, "#chat", "hi", seconds(2) + std::chrono::minutes(3)), FloodVerdict::Pass);
  EXPECT_EQ(history_targets(ann), 1U);
}

TEST_F(FloodControlTest, ARecordExactlyAWindowOldStillCounts) {
  struct Case {
    std::chrono::nanoseconds third_at;
    FloodVerdict verdict;
  };
  const Case cases[] = {
      {seconds(10), FloodVerdict::Flood},                                  // the first is exactly 10 s old
      {seconds(10) + std::chrono::nanoseconds(1), FloodVerdict::Pass},     // the first just expired
  };
  std::uint8_t n = 1;
  for (const auto& c : cases) {
    auto handle = online("user" + std::to_string(n), n);
    ++n;
    EXPECT_EQ(check(handle, "#chat", "hi", seconds(0)), FloodVerdict::Pass);
    EXPECT_EQ(check(handle, "#chat", "hi", seconds(5)), FloodVerdict::Pass);
    EXPECT_EQ(check(handle, "#chat", "hi", c.third_at), c.verdict) << c.third_at.count();
  }
}

TEST_F(FloodControlTest, TextsAreCountedPerTargetAndMessagesAgainstTheMessageLimit) {
  auto ann = online("ann", 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(check(ann, "#a", "same", seconds(i)), FloodVerdict::Pass);
    EXPECT_EQ(check(ann, "#b", "same", seconds(i)), FloodVerdict::Pass);
  }
  // Six different texts to one target pass the repeat limit but not the message limit of five.
  auto bob = online("bob", 2);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(check(bob, "#a", std::to_string(i), seconds(i)), FloodVerdict::Pass);
  EXPECT_EQ(check(bob, "#a", "5", seconds(5)), FloodVerdict::Flood);
}

TEST_F(FloodControlTest, ModeratorsAndADisabledPolicyPassAndClearARunningMuzzle) {
  auto mod = online("mod", 1, kLevelModerator);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(check(mod, "#a", "same", seconds(0)), FloodVerdict::Pass);

  auto ann = online("ann", 2);
  for (int i = 0; i < 3; ++i) (void)check(ann, "#a", "same", seconds(0));
  EXPECT_EQ(check(ann, "#a", "x", seconds(1)), FloodVerdict::Blocked);
  policy.enabled = false;
  EXPECT_EQ(check(ann, "#a", "x", seconds(1)), FloodVerdict::Pass);
  EXPECT_FALSE(registry->is_user_muzzled(ann, start + seconds(1)).value());
  // The history goes with the muzzle: turned on again, the same line starts a fresh count.
  EXPECT_EQ(history_targets(ann), 0U);
  policy.enabled = true;
  EXPECT_EQ(check(ann, "#a", "same", seconds(2)), FloodVerdict::Pass);
  EXPECT_EQ(check(ann, "#a", "same", seconds(2)), FloodVerdict::Pass);
}

TEST_F(FloodControlTest, AFloodOfDistinctTargetsKeepsOnlyTheTargetsOfTheWindow) {
  auto ann = online("ann", 1);
  // One message a second to a new target each time: only the last window's targets stay.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(check(ann, "target" + std::to_string(i), "text", seconds(i)), FloodVerdict::Pass);
  }
  EXPECT_EQ(history_targets(ann), 11U);  // ages 0 to 10 seconds
}

TEST_F(FloodControlTest, ASnapshotKeepsTheHistoryItSaw) {
  auto ann = online("ann", 1);
  EXPECT_EQ(history_targets(ann), 0U);  // nothing recorded before the first checked line
  EXPECT_EQ(check(ann, "#chat", "hi", seconds(0)), FloodVerdict::Pass);
  const auto before = registry->snapshot_session(ann).value();
  EXPECT_EQ(check(ann, "#other", "hi", seconds(1)), FloodVerdict::Pass);
  EXPECT_EQ(before->flood_history.size(), 1U);
  EXPECT_EQ(history_targets(ann), 2U);
}

TEST_F(FloodControlTest, TheStartValuesAllowTenRepeatsAndSixtyLinesAChannel) {
  policy = FloodPolicy{.window_secs = 60, .repeat_limit = 10, .message_limit = 60, .block_minutes = 10, .enabled = true};
  struct Case {
    const char* what;
    int lines;  // sent one a second before the last one
    bool same_text;
    std::chrono::nanoseconds last_at;
    FloodVerdict last;
  };
  const Case cases[] = {
      {"11th identical line", 10, true, seconds(10), FloodVerdict::Flood},
      {"11th identical, the first exactly 60 s old", 10, true, seconds(60), FloodVerdict::Flood},
      {"11th identical, the first just past 60 s", 10, true, seconds(60) + std::chrono::nanoseconds(1),
       FloodVerdict::Pass},
      {"60th line of any text", 59, false, seconds(59), FloodVerdict::Pass},
      {"61st line of any text", 60, false, seconds(60), FloodVerdict::Flood},
  };
  std::uint8_t n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto handle = online("user" + std::to_string(n), n);
    ++n;
    for (int i = 0; i < c.lines; ++i) {
      ASSERT_EQ(check(handle, "#chat", c.same_text ? "spam" : "line " + std::to_string(i), seconds(i)),
                FloodVerdict::Pass);
    }
    EXPECT_EQ(check(handle, "#chat", c.same_text ? "spam" : "last", c.last_at), c.last);
  }
  // Ten identical lines in each of two channels are no flood.
  auto ann = online("ann", 40);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(check(ann, "#a", "spam", seconds(i)), FloodVerdict::Pass);
    EXPECT_EQ(check(ann, "#b", "spam", seconds(i)), FloodVerdict::Pass);
  }
  // Lines of one length and lines that differ only at the end count apart.
  auto bob = online("bob", 41);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(check(bob, "#a", "abcdefgh1", seconds(i)), FloodVerdict::Pass);
  EXPECT_EQ(check(bob, "#a", "abcdefgh2", seconds(10)), FloodVerdict::Pass);
  EXPECT_EQ(check(bob, "#a", "abcdefgh1", seconds(10)), FloodVerdict::Flood);
}

TEST(FloodDigest, SipHashOfTheReferenceKeyAndTheProcessKey) {
  // The reference key 00 01 .. 0f and the empty message give a3 81 7f 04 ba 25 a8 e6 6d f6 72
  // 14 c7 55 02 93 (two little-endian words).
  const std::array<std::uint64_t, 2> key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  EXPECT_EQ(siphash_128(key, ""), (FloodDigest{0xe6a825ba047f81a3ULL, 0x930255c71472f66dULL}));
  EXPECT_EQ(flood_digest("same line"), flood_digest("same line"));
  EXPECT_NE(flood_digest("same line"), flood_digest("same linf"));
  EXPECT_NE(siphash_128(key, "same line"), flood_digest("same line"));  // the process key is its own
}

TEST_F(FloodControlTest, SessionsThatAreNotLiveAlwaysPass) {
  auto reserved = registry->reserve_session("ann", session_id(1)).value();
  EXPECT_EQ(check(reserved, "#a", "x", seconds(0)), FloodVerdict::Pass);
  registry->poison_state_for_test();
  EXPECT_EQ(registry->check_flood(reserved, "#a", "x", policy, start).error(), SessionRegistryError::LockPoisoned);
}

TEST_F(FloodControlTest, ClearIgnoreListAnswersHowManyNamesWentAndLeavesSnapshotsAlone) {
  auto ann = online("ann", 1);
  EXPECT_EQ(registry->clear_ignore_list(ann).value(), 0U);
  ASSERT_TRUE(registry->add_ignored_name(ann, "bob", std::nullopt).has_value());
  ASSERT_TRUE(registry->add_ignored_name(ann, "cat", std::nullopt).has_value());
  auto before = registry->snapshot_session(ann).value();
  EXPECT_EQ(registry->clear_ignore_list(ann).value(), 2U);
  EXPECT_EQ(before->ignore_list->size(), 2U);
  EXPECT_TRUE(registry->ignore_list_of_session(ann).value()->empty());
  auto reserved = registry->reserve_session("dan", session_id(9)).value();
  EXPECT_EQ(registry->clear_ignore_list(reserved).error(), SessionRegistryError::ReservationNotFound);
}

TEST_F(FloodControlTest, ConsoleQueueDepthCountsWaitingMessages) {
  EXPECT_EQ(registry->console_queue_depth().value(), 0U);
  auto console = create_console_egress();
  auto handle = registry->reserve_console_session("console", session_id(1)).value();
  ASSERT_TRUE(registry->commit_console_session(handle, console.egress, identity_of("console", kLevelConsole),
                                               std::nullopt)
                  .has_value());
  ASSERT_TRUE(try_send_user_egress(console.egress, EgressMessage::shutdown()).has_value());
  ASSERT_TRUE(try_send_user_egress(console.egress, EgressMessage::shutdown()).has_value());
  EXPECT_EQ(registry->console_queue_depth().value(), 2U);
  (void)console.receiver.try_take();
  EXPECT_EQ(registry->console_queue_depth().value(), 1U);
}

}  // namespace
}  // namespace korvane::session_registry
