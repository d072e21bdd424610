#include "state/remote_users/awaited_removals.hpp"

#include <gtest/gtest.h>

#include <functional>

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

// Which removal stops here: the answer to a collision with a local session (whose record went no
// further), from the user's own server, within the bound; not a removal from a server between,
// nor the answer to two linked users that met here, nor one after a removal ended sessions here.
TEST(AwaitedRemovals, OnlyTheAnswerToACollisionWithALocalSessionStopsHere) {
  const Clock::time_point t0{};
  enum class Left { LocalCollision, TwoLinkedUsers, Removal };
  struct Case {
    const char* what;
    Left left;
    const char* removed;  // the name as the removal gives it
    std::int32_t origin;
    Clock::time_point arrived;
    bool stops;
    bool awaited_after;  // whether the name is still held once the removal was seen
  };
  using enum Left;
  const Case cases[] = {
      {"the user's server's removal", LocalCollision, "ann", 21, t0, true, false},
      {"under another fold, a second later", LocalCollision, "ANN", 21, t0 + std::chrono::seconds(1), true, false},
      {"a removal from a server between", LocalCollision, "ann", 22, t0, false, true},
      {"the user's server's, past the bound", LocalCollision, "ann", 21, t0 + AwaitedRemovals::kBound, false, false},
      {"one of two linked users' servers", TwoLinkedUsers, "ann", 21, t0, false, true},
      {"the other of the two", TwoLinkedUsers, "ann", 23, t0, false, true},
      {"another server's after a removal ended sessions", Removal, "ann", 23, t0, false, false},
  };
  for (const auto& c : cases) {
    AwaitedRemovals removals;
    switch (c.left) {
      case LocalCollision:
        removals.await("Ann", 1, 21, t0);
        break;
      case TwoLinkedUsers:
        removals.await_onward("Ann", 1, 21, t0);
        removals.await_onward("Ann", 2, 23, t0);
        break;
      case Removal:
        removals.await_after_removal("Ann", 1, 21, t0);
        break;
    }
    EXPECT_EQ(removals.stops_here(c.removed, c.origin, c.arrived), c.stops) << c.what;
    // What does not stop here is applied and then counted as arrived, as the link does.
    if (!c.stops) removals.arrived("ann", c.origin);
    EXPECT_EQ(removals.awaited("ann", c.arrived), c.awaited_after) << c.what;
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
