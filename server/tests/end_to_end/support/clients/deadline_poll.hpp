#pragma once
// The one way a test asks the server again and again for a state it cannot hear arrive: on a
// deadline, never on a count of tries (fifty quick tries pass on a slow sanitized build and run
// out on a fast release one). Pick the bound with answer_bound() where the state follows an
// answer, and above any interval of the server the state waits for. No test framework in here,
// so a benchmark may use it too.

#include <algorithm>
#include <chrono>
#include <thread>

namespace korvane::test_helpers {

// Whether `check()` holds within the limit: asked at once, then after each pause, and once more
// when the time is up.
template <class Check>
bool holds_within(std::chrono::steady_clock::duration limit, Check check,
                  std::chrono::steady_clock::duration pause = std::chrono::milliseconds(20)) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (check()) return true;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    std::this_thread::sleep_for(std::min(pause, left));
  }
}

}  // namespace korvane::test_helpers
