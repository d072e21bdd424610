#include "state/remote_users/awaited_removals.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::remote_user_directory {
namespace {

using Clock = AwaitedRemovals::Clock;

// "Ann" awaited from link 1 at t0; then one step; then whether it is awaited at the time given.
TEST(AwaitedRemovals, ANameIsHeldUntilItsLinksRemovalTheLinksEndOrTheBound) {
  const Clock::time_point t0{};
  struct Case {
    const char* what;
    std::function<void(AwaitedRemovals&)> step;
    const char* asked_for;
    Clock::time_point asked;
    bool awaited;
  };
  const Case cases[] = {
      {"nothing arrived yet", [](AwaitedRemovals&) {}, "ann", t0 + std::chrono::milliseconds(10), true},
      {"under another fold", [](AwaitedRemovals&) {}, "aNN", t0, true},
      {"another name", [](AwaitedRemovals&) {}, "bob", t0, false},
      {"the link's removal arrived", [](AwaitedRemovals& r) { r.arrived("ANN", 1); }, "ann", t0, false},
      {"another link's removal arrived", [](AwaitedRemovals& r) { r.arrived("ann", 2); }, "ann", t0, true},
      {"another name's removal arrived", [](AwaitedRemovals& r) { r.arrived("bob", 1); }, "ann", t0, true},
      {"the link ended", [](AwaitedRemovals& r) { r.link_ended(1); }, "ann", t0, false},
      {"another link ended", [](AwaitedRemovals& r) { r.link_ended(2); }, "ann", t0, true},
      {"the bound passed", [](AwaitedRemovals&) {}, "ann", t0 + AwaitedRemovals::kBound, false},
      {"awaited again later from the link", [&](AwaitedRemovals& r) { r.await("ann", 1, t0 + std::chrono::seconds(2)); },
       "ann", t0 + AwaitedRemovals::kBound + std::chrono::seconds(1), true},
      {"awaited from two links, one arrived",
       [&](AwaitedRemovals& r) {
         r.await("Ann", 2, t0);
         r.arrived("ann", 1);
       },
       "ann", t0, true},
  };
  for (const auto& c : cases) {
    AwaitedRemovals removals;
    removals.await("Ann", 1, t0);
    c.step(removals);
    EXPECT_EQ(removals.awaited(c.asked_for, c.asked), c.awaited) << c.what;
  }
}

TEST(AwaitedRemovals, TheDirectoryForgettingALinkEndsItsAwaitedRemovals) {
  RemoteUserDirectory directory;
  directory.awaited_removals().await("ann", 4, Clock::now());
  directory.awaited_removals().await("bob", 5, Clock::now());
  directory.forget_link(4);
  EXPECT_FALSE(directory.awaited_removals().awaited("ann", Clock::now()));
  EXPECT_TRUE(directory.awaited_removals().awaited("bob", Clock::now()));
}

}  // namespace
}  // namespace korvane::remote_user_directory
