// Return routes: the session that asked gets the answer while it is live, every session of the
// requester otherwise; the bounds of the item routes (two sessions, 64 per requester, one hour);
// pair-route lifetime and sweeps; routes forgotten when a session leaves; a poisoned table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../state/session_registry/registry_test_support.hpp"
#include "commands/transfers/return_routes.hpp"

namespace korvane::p2p_transfer {
namespace return_routes_tests {

using namespace session_registry::testing;
using session_registry::SessionHandle;
using namespace std::chrono_literals;

class ReturnRoutesTest : public RegistryFixture {
 protected:
  ReturnRoutesTest()
      : routes(std::make_shared<ReturnRouteTable>([this](std::string_view line) { lines.emplace_back(line); })) {
    registry->install_removal_observer(route_removal_observer(routes));
  }

  // A session of a registered user (only those may have several).
  SessionHandle terminal(const std::string& name, std::uint8_t n) {
    return online(name, n, 1, session_registry::AccountId{static_cast<std::uint8_t>(name.front())});
  }

  void set_lifetime_ms(std::uint64_t ms) {
    lifetime->store(ms);
    routes->fill_lifetime(lifetime);
  }

  // The handles of the sessions a resolution answers, in order.
  std::vector<SessionHandle> resolved(std::string_view requester_key, std::string_view target,
                                      std::optional<std::string_view> item, bool remove,
                                      RouteClock::time_point now = kStart) {
    auto sessions = routes->resolve(*registry, requester_key, target, item, remove, now);
    EXPECT_TRUE(sessions.has_value());
    std::vector<SessionHandle> handles;
    for (const auto& session : sessions.value_or(std::vector<session_registry::SessionSnapshot>{})) {
      handles.push_back(session.share_key);
    }
    return handles;
  }

  static constexpr RouteClock::time_point kStart{std::chrono::hours(5)};
  std::vector<std::string> lines;
  std::shared_ptr<std::atomic<std::uint64_t>> lifetime = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<ReturnRouteTable> routes;
};

TEST_F(ReturnRoutesTest, OneSessionRecordsNothingAndStillGetsTheAnswer) {
  set_lifetime_ms(60'000);
  const auto only = terminal("alice", 1);
  routes->record(*registry, "alice", only, "bob", std::string_view("song.mp3"), kStart);
  routes->record(*registry, "alice", only, "bob", std::nullopt, kStart);
  EXPECT_EQ(routes->item_route_count(), 0u);
  EXPECT_EQ(routes->pair_route_count(), 0u);
  EXPECT_EQ(resolved("alice", "bob", std::string_view("song.mp3"), true), std::vector{only});
  EXPECT_EQ(resolved("alice", "bob", std::nullopt, false), std::vector{only});
}

TEST_F(ReturnRoutesTest, TenThousandRequestsOfAOneSessionUserLeaveNoRoute) {
  const auto only = terminal("alice", 1);
  for (int n = 0; n < 10'000; ++n) {
    routes->record(*registry, "alice", only, "bob", std::string_view("file" + std::to_string(n)), kStart);
  }
  EXPECT_EQ(routes->item_route_count(), 0u);
  EXPECT_EQ(resolved("alice", "bob", std::string_view("file9999"), true), std::vector{only});
}

TEST_F(ReturnRoutesTest, AnswerReachesTheAskingSessionUntilItLeaves) {
  set_lifetime_ms(60'000);
  const auto first = terminal("alice", 1);
  const auto second = terminal("alice", 2);
  routes->record(*registry, "Alice", second, "Bob", std::string_view("song.mp3"), kStart);
  routes->record(*registry, "Alice", second, "Bob", std::nullopt, kStart);

  // Names differ only in letter case: the same route. File names are items as given.
  EXPECT_EQ(resolved("alice", "BOB", std::string_view("song.mp3"), false), std::vector{second});
  EXPECT_EQ(resolved("alice", "bob", std::string_view("SONG.mp3"), false), (std::vector{first, second}));
  EXPECT_EQ(resolved("alice", "bob", std::nullopt, false), std::vector{second});

  ASSERT_TRUE(registry->unregister_session(second, false).has_value());
  // The registry's clean-up took the leaving session's routes with it.
  EXPECT_EQ(routes->item_route_count(), 0u);
  EXPECT_EQ(routes->pair_route_count(), 0u);
  EXPECT_EQ(resolved("alice", "bob", std::string_view("song.mp3"), true), std::vector{first});
  EXPECT_EQ(resolved("alice", "bob", std::nullopt, false), std::vector{first});
}

TEST_F(ReturnRoutesTest, GoneSessionFallsBackToEverySessionEvenWithTheRouteStillThere) {
  // No observer in this table: the route outlives its session, and the lookup still falls back.
  auto plain = std::make_shared<ReturnRouteTable>();
  const auto first = terminal("alice", 1);
  const auto second = terminal("alice", 2);
  const auto third = terminal("alice", 3);
  plain->record(*registry, "alice", third, "bob", std::string_view("a"), kStart);
  ASSERT_TRUE(registry->unregister_session(third, false).has_value());
  auto sessions = plain->resolve(*registry, "alice", "bob", std::string_view("a"), true, kStart);
  ASSERT_TRUE(sessions.has_value());
  ASSERT_EQ(sessions->size(), 2u);
  EXPECT_EQ((*sessions)[0].share_key, first);
  EXPECT_EQ((*sessions)[1].share_key, second);
}

TEST_F(ReturnRoutesTest, RemovalAndKeeping) {
  const auto first = terminal("alice", 1);
  const auto second = terminal("alice", 2);
  routes->record(*registry, "alice", second, "bob", std::string_view("a"), kStart);
  routes->record(*registry, "alice", second, "bob", std::string_view("b"), kStart);
  // Kept: a queue limit leaves the route for the transfer's answer.
  EXPECT_EQ(resolved("alice", "bob", std::string_view("a"), false), std::vector{second});
  EXPECT_EQ(resolved("alice", "bob", std::string_view("a"), true), std::vector{second});
  // Taken out by the first answer: the second finds nothing.
  EXPECT_EQ(resolved("alice", "bob", std::string_view("a"), true), (std::vector{first, second}));
  EXPECT_EQ(routes->item_route_count(), 1u);
  EXPECT_EQ(resolved("alice", "bob", std::string_view("b"), true), std::vector{second});
  EXPECT_EQ(routes->item_route_count(), 0u);
}

TEST_F(ReturnRoutesTest, ItemRoutesPerRequesterAreCappedOldestFirst) {
  const auto first = terminal("alice", 1);
  const auto second = terminal("alice", 2);
  const auto all = std::vector{first, second};
  auto item = [](int n) { return "file" + std::to_string(n); };
  for (int n = 0; n < 64; ++n) routes->record(*registry, "alice", second, "bob", std::string_view(item(n)), kStart);
  // Recorded again, file0 becomes the newest; file1 is then the oldest and goes at the 65th.
  routes->record(*registry, "alice", second, "bob", std::string_view(item(0)), kStart);
  routes->record(*registry, "alice", second, "bob", std::string_view(item(64)), kStart);
  EXPECT_EQ(routes->item_route_count(), 64u);
  EXPECT_EQ(resolved("alice", "bob", std::string_view(item(1)), false), all);
  EXPECT_EQ(resolved("alice", "bob", std::string_view(item(0)), false), std::vector{second});
  EXPECT_EQ(resolved("alice", "bob", std::string_view(item(2)), false), std::vector{second});
  EXPECT_EQ(resolved("alice", "bob", std::string_view(item(64)), false), std::vector{second});
}

TEST_F(ReturnRoutesTest, ItemRoutesExpireAfterAnHour) {
  const auto first = terminal("alice", 1);
  const auto second = terminal("alice", 2);
  (void)terminal("carol", 3);
  const auto carol_second = terminal("carol", 4);
  routes->record(*registry, "alice", second, "bob", std::string_view("old"), kStart);
  EXPECT_EQ(resolved("alice", "bob", std::string_view("old"), false, kStart + 1h - 1ns), std::vector{second});
  EXPECT_EQ(resolved("alice", "bob", std::string_view("old"), false, kStart + 1h), (std::vector{first, second}));
  // Another requester's recording an hour later drops it from the table.
  EXPECT_EQ(routes->item_route_count(), 1u);
  routes->record(*registry, "carol", carol_second, "bob", std::string_view("new"), kStart + 1h);
  EXPECT_EQ(routes->item_route_count(), 1u);
  EXPECT_EQ(resolved("carol", "bob", std::string_view("new"), false, kStart + 1h), std::vector{carol_second});
}

TEST_F(ReturnRoutesTest, PairRouteLifetime) {
  const auto first = terminal("alice", 1);
  const auto second = terminal("alice", 2);
  const auto all = std::vector{first, second};

  // No lifetime installed: nothing recorded, answers go everywhere.
  routes->record(*registry, "alice", second, "bob", std::nullopt, kStart);
  EXPECT_EQ(routes->pair_route_count(), 0u);
  EXPECT_EQ(resolved("alice", "bob", std::nullopt, false), all);

  set_lifetime_ms(1'500);
  EXPECT_EQ(routes->lifetime(), std::optional(std::chrono::nanoseconds(1'500'000'000)));
  routes->record(*registry, "alice", second, "bob", std::nullopt, kStart);
  EXPECT_EQ(resolved("alice", "bob", std::nullopt, false, kStart + 1499ms), std::vector{second});
  // Exactly the lifetime old: a miss, and the entry stays until a recording sweeps it.
  EXPECT_EQ(resolved("alice", "bob", std::nullopt, false, kStart + 1500ms), all);
  EXPECT_EQ(routes->pair_route_count(), 1u);
  routes->record(*registry, "alice", first, "carol", std::nullopt, kStart + 1500ms);
  EXPECT_EQ(routes->pair_route_count(), 1u);
  EXPECT_EQ(resolved("alice", "carol", std::nullopt, false, kStart + 1500ms), std::vector{first});

  // A changed counter applies to the next operation.
  lifetime->store(10'000);
  EXPECT_EQ(resolved("alice", "carol", std::nullopt, false, kStart + 5s), std::vector{first});
  // The slot is filled once: a second counter is ignored.
  routes->fill_lifetime(std::make_shared<std::atomic<std::uint64_t>>(1));
  EXPECT_EQ(routes->lifetime(), std::optional(std::chrono::nanoseconds(10'000'000'000)));
}

TEST_F(ReturnRoutesTest, ForgettingASessionKeepsTheOtherSessionsRoutes) {
  set_lifetime_ms(60'000);
  const auto first = terminal("alice", 1);
  const auto second = terminal("alice", 2);
  routes->record(*registry, "alice", first, "bob", std::string_view("one"), kStart);
  routes->record(*registry, "alice", second, "bob", std::string_view("two"), kStart);
  routes->record(*registry, "alice", first, "bob", std::nullopt, kStart);
  routes->record(*registry, "alice", second, "carol", std::nullopt, kStart);
  routes->forget_session("ALICE", first);
  EXPECT_EQ(routes->item_route_count(), 1u);
  EXPECT_EQ(routes->pair_route_count(), 1u);
  EXPECT_EQ(resolved("alice", "bob", std::string_view("two"), false), std::vector{second});
  EXPECT_EQ(resolved("alice", "carol", std::nullopt, false), std::vector{second});
}

TEST_F(ReturnRoutesTest, PoisonedTable) {
  set_lifetime_ms(60'000);
  const auto first = terminal("alice", 1);
  (void)terminal("alice", 2);
  routes->poison_for_test();
  routes->record(*registry, "alice", first, "bob", std::string_view("a"), kStart);
  routes->forget_session("alice", first);
  EXPECT_EQ(lines, (std::vector<std::string>{"KORVANE_RETURN_ROUTES_DEGRADED error_id=lock",
                                             "KORVANE_RETURN_ROUTES_DEGRADED error_id=lock"}));
  auto resolution = routes->resolve(*registry, "alice", "bob", std::nullopt, false, kStart);
  ASSERT_FALSE(resolution.has_value());
  EXPECT_EQ(resolution.error(), session_registry::SessionRegistryError::LockPoisoned);
}

TEST_F(ReturnRoutesTest, TransferFormsRecordOnlyWithASessionAndTakeTheRouteOut) {
  const auto first = terminal("alice", 1);
  const auto second = terminal("alice", 2);
  const ReturnRouteContext context{registry, routes};
  record_transfer_return_route(context, "alice", std::nullopt, "bob", "a.mp3");
  EXPECT_EQ(routes->item_route_count(), 0u);
  record_transfer_return_route(context, "alice", second, "bob", "a.mp3");
  auto once = resolve_transfer_return_route(context, "alice", "bob", "a.mp3");
  ASSERT_TRUE(once.has_value());
  ASSERT_EQ(once->size(), 1u);
  EXPECT_EQ(once->front().share_key, second);
  auto twice = resolve_transfer_return_route(context, "alice", "bob", "a.mp3");
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->size(), 2u);
  (void)first;
}

}  // namespace return_routes_tests
}  // namespace korvane::p2p_transfer
