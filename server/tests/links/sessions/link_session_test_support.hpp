#pragma once
// What the link-session tests share: a bounded wait for a condition another task brings about.

#include <chrono>
#include <functional>

#include "rt/awaitable.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::server_link::testing {

// True once the condition holds; false when it still does not after ten seconds.
inline rt::Awaitable<bool> eventually(std::function<bool()> condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) co_return false;
    co_await rt::sleep(std::chrono::milliseconds(1));
  }
  co_return true;
}

}  // namespace korvane::server_link::testing
