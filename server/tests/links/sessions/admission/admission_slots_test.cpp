#include "links/sessions/admission/admission_slots.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::server_link {
namespace admission_slots_tests {

using Clock = std::chrono::steady_clock;

// A second proven caller of a name waits for the first to let go of it, and gives up only at its
// deadline or when the server stops.
TEST(AdmissionSlotsTest, ASecondCallerWaitsForTheNameUntilItsDeadlineOrTheStop) {
  rt::Runtime threads;
  AdmissionSlots slots;
  auto [stop_sender, stop] = rt::watch::channel<bool>(false);
  auto take_within = [&](std::chrono::milliseconds limit) {
    return rt::block_on(threads, slots.take_by("peer", Clock::now() + limit, stop));
  };

  // Another name is not held up by this one.
  std::optional<AdmissionSlots::Held> first = slots.take("peer");
  ASSERT_TRUE(first);
  EXPECT_TRUE(slots.take("other"));

  // Held to the deadline: none, and not before the deadline.
  const auto started = Clock::now();
  EXPECT_FALSE(take_within(std::chrono::milliseconds(50)));
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(50));

  // Let go of while the second waits: the second has it, long before its deadline.
  std::thread ending([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    first.reset();
  });
  const auto waited = Clock::now();
  std::optional<AdmissionSlots::Held> second = take_within(std::chrono::seconds(60));
  ending.join();
  ASSERT_TRUE(second);
  EXPECT_LT(Clock::now() - waited, std::chrono::seconds(30));
  EXPECT_FALSE(slots.take("peer"));

  // The server stops while the third waits: none at once.
  std::thread stopping([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop_sender.send(true);
  });
  const auto stopped = Clock::now();
  EXPECT_FALSE(take_within(std::chrono::seconds(60)));
  stopping.join();
  EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(30));
}

}  // namespace admission_slots_tests
}  // namespace korvane::server_link
