#include "base/os_signal/termination_signals.hpp"

#include <csignal>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "rt/runtime/runtime.hpp"

namespace korvane::os_signal {
namespace {

using namespace std::chrono_literals;

bool requested_within(const ShutdownWaiter& waiter, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!waiter.is_requested()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The handlers stay installed for the rest of this test process, as they do in a server.
TEST(TerminationSignals, TheFirstSignalRaisesTheRequestAndLaterOnesAreIgnored) {
  rt::RuntimeOptions options;
  options.io_threads = 2;
  std::optional<ShutdownWaiter> waiter_copy;
  {
    rt::Runtime runtime(options);
    auto [setter, waiter] = make_shutdown_request();
    waiter_copy.emplace(waiter);
    auto task = rt::spawn(runtime, watch_termination_signals(install_termination_signals(runtime), setter));
    // A signal sent before the task waits is queued, not lost.
    std::raise(SIGTERM);
    std::raise(SIGINT);
    EXPECT_TRUE(requested_within(waiter, 5s));
    // Signals after the first change nothing and do not end the process.
    std::raise(SIGTERM);
    std::raise(SIGINT);
    std::this_thread::sleep_for(20ms);
  }
  // Nor once the runtime that caught them is gone.
  std::raise(SIGTERM);
  std::raise(SIGINT);
  EXPECT_TRUE(waiter_copy->is_requested());
}

TEST(TerminationSignals, UnavailableListenersAreReportedAndNothingIsRequested) {
  rt::RuntimeOptions options;
  options.io_threads = 1;
  rt::Runtime runtime(options);
  auto [setter, waiter] = make_shutdown_request();
  ::testing::internal::CaptureStderr();
  auto task = rt::spawn(runtime, watch_termination_signals(
                                     std::unexpected(std::error_code(EINVAL, std::system_category())), setter));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!task.is_finished() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "KORVANE_TERMINATION_SIGNAL_UNAVAILABLE error=Invalid argument (os error 22)\n");
  EXPECT_FALSE(waiter.is_requested());
}

}  // namespace
}  // namespace korvane::os_signal
