#pragma once
// A steady clock the test moves by hand, for the session lifetime and the attempt window.

#include <chrono>
#include <memory>

#include "admin/access/session_auth/admin_session_store.hpp"

namespace korvane::admin_session_auth::testing {

struct ManualClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} +
                                                              std::chrono::hours(1000));
  SteadyClock clock() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::seconds by) const { *now += by; }
};

}  // namespace korvane::admin_session_auth::testing
