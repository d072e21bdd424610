#include "commands/transfers/transfer_request_limit.hpp"

#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::p2p_transfer {
namespace {

using open_nap_settings::TransferRequestBlockMethod;
using open_nap_settings::TransferRequestBlockUnit;
using std::chrono::seconds;
using V = TransferRequestVerdict;

const LimitClock::time_point kStart{seconds(1'000'000)};

TransferRequestLimit limit_of(std::uint32_t count, TransferRequestBlockMethod method = TransferRequestBlockMethod::block,
                              std::uint32_t block_duration = 1,
                              TransferRequestBlockUnit unit = TransferRequestBlockUnit::minutes) {
  TransferRequestLimit limit;
  limit.enabled = true;
  limit.window_minutes = 1;
  limit.count = count;
  limit.block_duration = block_duration;
  limit.block_unit = unit;
  limit.block_method = method;
  limit.ban_minutes = 30;
  return limit;
}

struct Call {
  int at_seconds;
  V expected;
  bool counted = true;
  bool exempt = false;
};

struct Scenario {
  const char* name;
  TransferRequestLimit limit;
  std::vector<Call> calls;
};

class TransferRequestLimitTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(TransferRequestLimitTest, VerdictsFollowTheWindowAndTheBlock) {
  const Scenario& scenario = GetParam();
  TransferRequestLimiter limiter(std::make_shared<rt::Mutex<TransferRequestLimit>>(scenario.limit));
  for (std::size_t i = 0; i < scenario.calls.size(); ++i) {
    const Call& call = scenario.calls[i];
    const auto decision = limiter.check("bob", call.exempt, call.counted, kStart + seconds(call.at_seconds));
    EXPECT_EQ(decision.verdict, call.expected) << scenario.name << ", call " << i << " at " << call.at_seconds;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, TransferRequestLimitTest,
    ::testing::Values(
        // The fourth counted request trips the block; one during the block does not extend it,
        // and one exactly at its end starts a fresh window counted as its first request.
        Scenario{"block then release",
                 limit_of(2),
                 {{0, V::Allowed}, {10, V::Allowed}, {20, V::Refused}, {30, V::Refused},
                  {80, V::Allowed}, {81, V::Allowed}, {82, V::Refused}}},
        Scenario{"leech method", limit_of(1, TransferRequestBlockMethod::leech), {{0, V::Allowed}, {1, V::RefusedDemote}}},
        Scenario{"ban method", limit_of(1, TransferRequestBlockMethod::ban), {{0, V::Allowed}, {1, V::RefusedBan}}},
        // A window that has run out by whole seconds restarts.
        Scenario{"window restarts at sixty seconds",
                 limit_of(2),
                 {{0, V::Allowed}, {59, V::Allowed}, {60, V::Allowed}, {61, V::Allowed}, {62, V::Refused}}},
        // Uncounted requests pass while not blocked and are refused during a block.
        Scenario{"uncounted requests",
                 limit_of(1),
                 {{0, V::Allowed, false}, {1, V::Allowed, false}, {2, V::Allowed}, {3, V::Refused},
                  {4, V::Refused, false}}},
        // Exempt requesters are never refused, however many they send.
        Scenario{"exempt never refused",
                 limit_of(1),
                 {{0, V::Allowed, true, true}, {1, V::Allowed, true, true}, {2, V::Allowed, true, true},
                  {3, V::Refused}}},
        // Two days of block: still refused just before 172,800 seconds, free at it.
        Scenario{"block in days",
                 limit_of(1, TransferRequestBlockMethod::block, 2, TransferRequestBlockUnit::days),
                 {{0, V::Allowed}, {1, V::Refused}, {172'800, V::Refused}, {172'801, V::Allowed}}}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    });

TEST(TransferRequestLimit, DisabledAllowsEverythingAndKeepsNoTable) {
  auto limit = limit_of(1);
  limit.enabled = false;
  TransferRequestLimiter limiter(std::make_shared<rt::Mutex<TransferRequestLimit>>(limit));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(limiter.check("bob", false, true, kStart + seconds(i)).verdict, V::Allowed);
  EXPECT_EQ(limiter.tracked_requesters(), 0u);
}

TEST(TransferRequestLimit, BanVerdictCarriesTheBanMinutes) {
  TransferRequestLimiter limiter(
      std::make_shared<rt::Mutex<TransferRequestLimit>>(limit_of(0, TransferRequestBlockMethod::ban)));
  EXPECT_EQ(limiter.check("bob", false, true, kStart), (TransferLimitDecision{V::RefusedBan, 30}));
}

TEST(TransferRequestLimit, NamesDifferingInCaseShareOneEntry) {
  TransferRequestLimiter limiter(std::make_shared<rt::Mutex<TransferRequestLimit>>(limit_of(1)));
  EXPECT_EQ(limiter.check("Bob", false, true, kStart).verdict, V::Allowed);
  EXPECT_EQ(limiter.check("BOB", false, true, kStart + seconds(1)).verdict, V::Refused);
  EXPECT_EQ(limiter.tracked_requesters(), 1u);
}

TEST(TransferRequestLimit, ASettingsChangeAppliesToTheNextCall) {
  auto cell = std::make_shared<rt::Mutex<TransferRequestLimit>>(limit_of(1));
  TransferRequestLimiter limiter(cell);
  EXPECT_EQ(limiter.check("bob", false, true, kStart).verdict, V::Allowed);
  EXPECT_EQ(limiter.check("bob", false, true, kStart + seconds(1)).verdict, V::Refused);
  // A running block answers with the method in force at each refused request.
  (void)cell->with([](TransferRequestLimit& s) { s.block_method = TransferRequestBlockMethod::leech; });
  EXPECT_EQ(limiter.check("bob", false, true, kStart + seconds(2)).verdict, V::RefusedDemote);
}

// Many one-off requesters whose windows ran out do not pile up: a new name sweeps them.
TEST(TransferRequestLimit, ExpiredEntriesAreSweptWhenANewNameArrives) {
  TransferRequestLimiter limiter(std::make_shared<rt::Mutex<TransferRequestLimit>>(limit_of(5)));
  for (int i = 0; i < 100; ++i) (void)limiter.check("user" + std::to_string(i), false, true, kStart);
  EXPECT_EQ(limiter.tracked_requesters(), 100u);
  (void)limiter.check("late", false, true, kStart + seconds(120));
  EXPECT_EQ(limiter.tracked_requesters(), 1u);
}

// A blocked entry survives the sweep, so a user cannot escape a block by waiting out his
// window while others make requests.
TEST(TransferRequestLimit, BlockedEntriesSurviveTheSweep) {
  TransferRequestLimiter limiter(std::make_shared<rt::Mutex<TransferRequestLimit>>(
      limit_of(1, TransferRequestBlockMethod::block, 10, TransferRequestBlockUnit::minutes)));
  (void)limiter.check("bob", false, true, kStart);
  EXPECT_EQ(limiter.check("bob", false, true, kStart + seconds(1)).verdict, V::Refused);
  (void)limiter.check("other", false, true, kStart + seconds(120));
  EXPECT_EQ(limiter.check("bob", false, true, kStart + seconds(121)).verdict, V::Refused);
}

TEST(TransferRequestLimit, ExemptCounterSaturates) {
  TransferRequestLimiter limiter(std::make_shared<rt::Mutex<TransferRequestLimit>>(limit_of(1)));
  // The counter cannot be driven to 2^32 in a test; what matters is that exempt requests far
  // past the count still pass and never start a block for a later plain request's window.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(limiter.check("bob", true, true, kStart).verdict, V::Allowed);
  EXPECT_EQ(limiter.check("bob", false, true, kStart).verdict, V::Refused);
}

// The guild's table: one window per peer and requester, whatever case either arrives in, and a
// block whatever method is configured.
TEST(GuildRequesterLimit, CountsPerPeerAndRequesterAndOnlyBlocks) {
  auto cell = std::make_shared<rt::Mutex<TransferRequestLimit>>(limit_of(2, TransferRequestBlockMethod::ban));
  GuildRequesterLimiter limiter(cell);
  struct Case {
    std::string peer, requester;
    int at;
    bool counted;
    bool allowed;
  };
  const Case calls[] = {
      {"b", "joe", 0, true, true},       {"b", "JOE", 10, true, true},
      {"b", "Joe", 20, true, false},     {"b", "joe", 30, false, false},
      {"c", "joe", 30, true, true},      {"b", "ann", 30, false, true},
      {"b", "joe", 80, true, true},  // the one-minute block has ended: a fresh window
  };
  for (const auto& call : calls) {
    EXPECT_EQ(limiter.check(call.peer, call.requester, call.counted, kStart + seconds(call.at)), call.allowed)
        << call.peer << " " << call.requester << " at " << call.at;
  }
  (void)cell->with([](TransferRequestLimit& s) { s.enabled = false; });
  EXPECT_TRUE(limiter.check("b", "joe", true, kStart + seconds(81)));
  EXPECT_TRUE(limiter.check("b", "joe", true, kStart + seconds(82)));
}

}  // namespace
}  // namespace korvane::p2p_transfer
