#include "links/runtime/offline_removal_log.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::server_link {
namespace {

using RemovalClock = OfflineRemovalLog::Clock;

protocol::WireMessage offline_removal_frame(const std::string& payload) {
  return protocol::WireMessage{kOfflineRemovalType, protocol::Bytes::copy_of(payload)};
}

std::vector<std::string> removal_payloads(const std::vector<protocol::WireMessage>& messages) {
  std::vector<std::string> texts;
  for (const auto& message : messages) texts.emplace_back(message.payload.view());
  return texts;
}

TEST(OfflineRemovalLogTest, AKeptRemovalGoesOnceToEachServerItHasNotReached) {
  const RemovalClock::time_point now = RemovalClock::now();
  OfflineRemovalLog log;
  ASSERT_TRUE(log.record(offline_removal_frame("regc 2027/01/02 10:00:00 carol hi"), {"b"}, now));
  ASSERT_TRUE(log.record(offline_removal_frame("regc 2027/01/02 10:00:01 carol again"), {}, now));
  // The same removal again: applied already, not kept twice.
  EXPECT_FALSE(log.record(offline_removal_frame("regc 2027/01/02 10:00:00 carol hi"), {}, now));
  EXPECT_EQ(log.size(), 2u);

  const struct {
    const char* what;
    std::set<std::string> joined;
    std::vector<std::string> sent;
  } cases[] = {
      {"b reached the first only", {"b"}, {"regc 2027/01/02 10:00:01 carol again"}},
      {"b has both now", {"b"}, {}},
      {"c and b behind it: c had neither", {"b", "c"},
       {"regc 2027/01/02 10:00:00 carol hi", "regc 2027/01/02 10:00:01 carol again"}},
      {"c again, as after a restart", {"c"}, {}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    EXPECT_EQ(removal_payloads(log.take_for(each.joined, now)), each.sent);
  }
}

TEST(OfflineRemovalLogTest, OldAndSurplusRemovalsAreDropped) {
  const RemovalClock::time_point start = RemovalClock::now();
  OfflineRemovalLog log;
  ASSERT_TRUE(log.record(offline_removal_frame("regc old"), {}, start));
  ASSERT_TRUE(log.record(offline_removal_frame("regc new"), {}, start + OfflineRemovalLog::kKeptFor));
  EXPECT_EQ(removal_payloads(log.take_for({"b"}, start + OfflineRemovalLog::kKeptFor + std::chrono::seconds(1))),
            std::vector<std::string>{"regc new"});

  OfflineRemovalLog full;
  for (std::size_t i = 0; i <= OfflineRemovalLog::kKept; ++i) {
    ASSERT_TRUE(full.record(offline_removal_frame("regc " + std::to_string(i)), {}, start));
  }
  EXPECT_EQ(full.size(), OfflineRemovalLog::kKept);
  // The oldest went first, so it is no longer known as applied.
  EXPECT_TRUE(full.record(offline_removal_frame("regc 0"), {}, start));
}

}  // namespace
}  // namespace korvane::server_link
