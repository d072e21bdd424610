#include "state/context/client_limits.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace korvane::runtime_bootstrap {
namespace {

struct LimitsCase {
  std::uint64_t processors;
  std::uint64_t max_payload;
  std::uint64_t max_sessions;
  std::uint64_t memory;
  std::uint64_t workers;
  std::uint64_t read_buffer;
};

TEST(DeriveClientIoLimits, WorkersAndReadBufferFollowProcessorsMemoryAndSessions) {
  const LimitsCase cases[] = {
      {0, 100, 10, 4000, 1, 104},              // no processors still one worker; 4000/4/10 < 104
      {3, 100, 10, 40000, 1, 1000},            // 40000/4/10
      {8, 100, 10, 40000, 4, 1000},
      {16, 100, 10, 40000, 4, 1000},
      {5, 100, 0, 40000, 2, 10000},            // no sessions counts as one
      {8, 2048, 10, 0, 4, 2052},               // memory unknown: the frame capacity
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processors);
    open_nap_settings::OpenNapSettings settings;
    settings.max_payload = c.max_payload;
    settings.max_sessions = c.max_sessions;
    settings.login_timeout = {7, 5};
    auto limits = derive_client_io_limits(c.processors, settings, c.memory);
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->worker_count, c.workers);
    EXPECT_EQ(limits->worker_count_copy, c.workers);
    EXPECT_EQ(limits->frame_capacity, c.max_payload + 4);
    EXPECT_EQ(limits->read_buffer_limit, c.read_buffer);
    EXPECT_EQ(limits->login_timeout, (open_nap_settings::LoginTimeout{7, 5}));
    EXPECT_EQ(limits->interval, std::chrono::milliseconds(50));
    EXPECT_EQ(limits->interval_count, 2u);
  }
}

TEST(DeriveClientIoLimits, APayloadWhoseFrameDoesNotFitIsRefused) {
  open_nap_settings::OpenNapSettings settings;
  settings.max_payload = std::numeric_limits<std::uint64_t>::max() - 3;
  auto limits = derive_client_io_limits(4, settings, 0);
  ASSERT_FALSE(limits);
  EXPECT_EQ(limits.error().message(), "OpenNap frame capacity overflow");
  settings.max_payload = std::numeric_limits<std::uint64_t>::max() - 4;
  EXPECT_TRUE(derive_client_io_limits(4, settings, 0));
}

TEST(LoginTimeoutDuration, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(login_timeout_duration({2, 500}), std::chrono::seconds(2) + std::chrono::nanoseconds(500));
  EXPECT_EQ(login_timeout_duration({std::numeric_limits<std::uint64_t>::max(), 0}),
            std::chrono::steady_clock::duration::max());
}

TEST(NewSessionAdmission, TakesFromOneToTheSemaphoreLimit) {
  EXPECT_EQ(new_session_admission(0).error(), SessionAdmissionError::NoSessions);
  EXPECT_EQ(new_session_admission(rt::Semaphore::kMaxPermits + 1).error(), SessionAdmissionError::TooManySessions);
  auto largest = new_session_admission(rt::Semaphore::kMaxPermits);
  ASSERT_TRUE(largest);
  auto admission = new_session_admission(2);
  ASSERT_TRUE(admission);
  EXPECT_EQ(admission->count->maximum, 2u);
  auto first = admission->permits->try_acquire(2);
  EXPECT_TRUE(first);
  EXPECT_FALSE(admission->permits->try_acquire());
}

}  // namespace
}  // namespace korvane::runtime_bootstrap
