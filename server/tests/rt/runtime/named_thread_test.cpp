#include "rt/runtime/named_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace korvane::rt {
namespace {

TEST(NamedThreadTest, TheBodyRunsUnderItsNameAndDroppingTheHandleJoins) {
  std::string seen_name;
  std::atomic<bool> ran = false;
  {
    NamedThread thread = spawn_named_thread("korvane-test-writer", [&] {
      seen_name = current_thread_name();
      ran = true;
    });
    EXPECT_NE(thread.id(), std::thread::id());
  }
  EXPECT_TRUE(ran);
  EXPECT_EQ(seen_name, "korvane-test-writer");
}

TEST(NamedThreadTest, JoinTwiceIsHarmless) {
  NamedThread thread = spawn_named_thread("korvane-test-twice", [] {});
  thread.join();
  thread.join();
  EXPECT_EQ(thread.id(), std::thread::id());
}

}  // namespace
}  // namespace korvane::rt
