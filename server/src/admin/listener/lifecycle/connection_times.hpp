#pragma once
// How long an administration connection may take: a header must arrive within 30 s, a
// kept-alive connection may sit idle 60 s before its next request, and each body must arrive
// within 60 s; past any of them the connection is closed without a reply. A streamed reply is
// not idle and is never cut short by these, only by the admin stop. Tests pass shorter times.

#include <chrono>

namespace korvane::admin_lifecycle {

struct AdminConnectionTimes {
  std::chrono::milliseconds header{std::chrono::seconds(30)};
  std::chrono::milliseconds idle{std::chrono::seconds(60)};
  std::chrono::milliseconds body{std::chrono::seconds(60)};
};

}  // namespace korvane::admin_lifecycle
