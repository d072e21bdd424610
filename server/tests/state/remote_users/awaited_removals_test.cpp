#include "state/remote_users/awaited_removals.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::remote_user_directory {
namespace {

using Clock = AwaitedRemovals::Clock;

// How "Ann" was left at t0 (a collision with server 21's user over link 1, or a removal from
// server 21 over link 1 that ended her here); then one step; then whether she is awaited at the
// time given.
TEST(AwaitedRemovals, ANameIsHeldUntilTheRemovalItWaitsForTheLinksEndOrTheBound) {
  const Clock::time_point t0{};
  enum class Left { Collision, Removal };
  struct Case {
    const char* what;
    Left left;
    std::function<void(AwaitedRemovals&)> step;
    const char* asked_for;
    Clock::time_point asked;
    bool awaited;
  };
  using enum Left;
  const Case cases[] = {
      {"nothing arrived yet", Collision, [](AwaitedRemovals&) {}, "ann", t0 + std::chrono::milliseconds(10), true},
      {"under another fold", Collision, [](AwaitedRemovals&) {}, "aNN", t0, true},
      {"another name", Collision, [](AwaitedRemovals&) {}, "bob", t0, false},
      {"the user's server's removal arrived", Collision, [](AwaitedRemovals& r) { r.arrived("ANN", 21); }, "ann", t0,
       false},
      // A server between saw both users and sent its own removal first: the user's server's
      // removal is still to come.
      {"a server between removed it", Collision, [](AwaitedRemovals& r) { r.arrived("ann", 22); }, "ann", t0, true},
      {"another name's removal arrived", Collision, [](AwaitedRemovals& r) { r.arrived("bob", 21); }, "ann", t0, true},
      {"the link ended", Collision, [](AwaitedRemovals& r) { r.link_ended(1); }, "ann", t0, false},
      {"another link ended", Collision, [](AwaitedRemovals& r) { r.link_ended(2); }, "ann", t0, true},
      {"the bound passed", Collision, [](AwaitedRemovals&) {}, "ann", t0 + AwaitedRemovals::kBound, false},
      {"awaited again later from the server",
       Collision, [&](AwaitedRemovals& r) { r.await("ann", 1, 21, t0 + std::chrono::seconds(2)); }, "ann",
       t0 + AwaitedRemovals::kBound + std::chrono::seconds(1), true},
      {"awaited from two servers, one arrived", Collision,
       [&](AwaitedRemovals& r) {
         r.await("Ann", 2, 23, t0);
         r.arrived("ann", 21);
       },
       "ann", t0, true},
      // After a removal from server 21 the third server's removal is awaited, whichever it is.
      {"the removing server's own removal again", Removal, [](AwaitedRemovals& r) { r.arrived("ann", 21); }, "ann", t0,
       true},
      {"a third server's removal arrived", Removal, [](AwaitedRemovals& r) { r.arrived("ann", 23); }, "ann", t0, false},
      {"the bound passed after a removal", Removal, [](AwaitedRemovals&) {}, "ann", t0 + AwaitedRemovals::kBound,
       false},
      {"a removal's link ended", Removal, [](AwaitedRemovals& r) { r.link_ended(1); }, "ann", t0, false},
      {"a collision and a removal, the removing server's arrived", Removal,
       [&](AwaitedRemovals& r) {
         r.await("ann", 1, 23, t0);
         r.arrived("ann", 21);
       },
       "ann", t0, true},
  };
  for (const auto& c : cases) {
    AwaitedRemovals removals;
    if (c.left == Collision) {
      removals.await("Ann", 1, 21, t0);
    } else {
      removals.await_after_removal("Ann", 1, 21, t0);
    }
    c.step(removals);
    EXPECT_EQ(removals.awaited(c.asked_for, c.asked), c.awaited) << c.what;
  }
}

// Two linked servers' users that met here: a login waits for both their servers' removals; a
// removal from a third server (one between) answers neither.
TEST(AwaitedRemovals, TwoLinkedUsersThatMetHereAreHeldUntilBothTheirServersRemovalsArrived) {
  const Clock::time_point t0{};
  struct Case {
    const char* what;
    std::vector<std::int32_t> arrived;
    bool awaited;
  };
  const Case cases[] = {
      {"nothing arrived yet", {}, true},
      {"one of the two", {21}, true},
      {"the other of the two", {23}, true},
      {"a server between", {22}, true},
      {"both", {23, 21}, false},
  };
  for (const auto& c : cases) {
    AwaitedRemovals removals;
    removals.await_onward("Ann", 1, 21, t0);
    removals.await_onward("Ann", 2, 23, t0);
    for (const auto origin : c.arrived) removals.arrived("ann", origin);
    EXPECT_EQ(removals.awaited("ann", t0), c.awaited) << c.what;
  }
}

TEST(AwaitedRemovals, TheDirectoryForgettingALinkEndsItsAwaitedRemovals) {
  RemoteUserDirectory directory;
  directory.awaited_removals().await("ann", 4, 40, Clock::now());
  directory.awaited_removals().await("bob", 5, 50, Clock::now());
  directory.forget_link(4);
  EXPECT_FALSE(directory.awaited_removals().awaited("ann", Clock::now()));
  EXPECT_TRUE(directory.awaited_removals().awaited("bob", Clock::now()));
}

}  // namespace
}  // namespace korvane::remote_user_directory
