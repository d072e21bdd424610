#include "state/context/link_start_settling.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::runtime_bootstrap {
namespace {

using namespace std::chrono_literals;
using Clock = LinkStartSettling::Clock;

// Settled once every awaited link was noted (in any case of its letters), or the bound passed;
// a link nobody awaits changes nothing, and a server without links never waits.
TEST(LinkStartSettling, SettlesOnceEveryLinkWasNotedOrTheBoundPassed) {
  const struct {
    const char* name;
    std::vector<std::string> awaited;
    std::vector<std::string> noted;
    Clock::duration bound;
    bool settled;
  } cases[] = {
      {"no links", {}, {}, 1h, true},
      {"one of two noted", {"[a.example]:8888", "[b.example]:8889"}, {"[a.example]:8888"}, 1h, false},
      {"both noted", {"[a.example]:8888", "[B.example]:8889"}, {"[b.example]:8889", "[A.EXAMPLE]:8888"}, 1h, true},
      {"another link noted", {"[a.example]:8888"}, {"[c.example]:8890"}, 1h, false},
      {"the bound passed", {"[a.example]:8888"}, {}, -1s, true},
  };
  for (const auto& one : cases) {
    LinkStartSettling settling;
    settling.await_links(one.awaited, Clock::now() + one.bound);
    for (const std::string& name : one.noted) settling.note_synchronized(name);
    EXPECT_EQ(settling.settled(), one.settled) << one.name;
  }
  EXPECT_TRUE(LinkStartSettling().settled()) << "never armed";
}

// A wait ends when the last link is noted, long before its bound; another ends at its bound.
TEST(LinkStartSettling, AWaitEndsAtTheLastLinkOrAtTheBound) {
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  LinkStartSettling noted;
  noted.await_links({"[a.example]:8888"}, Clock::now() + 1h);
  std::thread noting([&] {
    std::this_thread::sleep_for(50ms);
    noted.note_synchronized("[a.example]:8888");
  });
  const auto started = Clock::now();
  rt::block_on(runtime, noted.wait_settled());
  noting.join();
  EXPECT_TRUE(noted.settled());
  EXPECT_LT(Clock::now() - started, 1h);

  LinkStartSettling bounded;
  bounded.await_links({"[a.example]:8888"}, Clock::now() + 100ms);
  rt::block_on(runtime, bounded.wait_settled());
  EXPECT_TRUE(bounded.settled());
}

}  // namespace
}  // namespace korvane::runtime_bootstrap
