#pragma once
// Changes of one user's share list and the file count whois shows after each, checked from
// several askers within one bound from the moment the change was sent: the new count has to
// reach the user's own server and the others in that time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_client.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::test_helpers {

struct ShareCountChange {
  const char* what;
  std::uint16_t type;
  const char* payload;
  const char* count;  // what whois shows after it
};

// A first file, a second one, the first unshared.
inline std::vector<ShareCountChange> share_count_changes() {
  return {
      {"a first file", 100, "\"C:\\music\\first.mp3\" 0123456789abcdef 5000000 128 44100 200", "1"},
      {"a second file", 100, "\"C:\\music\\second.mp3\" 0123456789abcdef 6000000 192 44100 240", "2"},
      {"the first one unshared", 102, "C:\\music\\first.mp3", "1"},
  };
}

// Each change sent by `sharer` (logged in as `nick`), and each asker shown the new count within
// `bound` of the send; `logs` says what the servers wrote, for a failure.
inline void expect_share_counts_within(LoopbackFrameConnection& sharer, const std::string& nick,
                                       const std::vector<LoopbackFrameConnection*>& askers,
                                       std::chrono::steady_clock::duration bound,
                                       const std::function<std::string()>& logs) {
  for (const ShareCountChange& change : share_count_changes()) {
    SCOPED_TRACE(change.what);
    ASSERT_TRUE(sharer.send(change.type, change.payload));
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (LoopbackFrameConnection* asker : askers) {
      EXPECT_EQ(shared_count_shown_within(*asker, nick, change.count, deadline - std::chrono::steady_clock::now()),
                change.count)
          << logs();
    }
  }
}

}  // namespace korvane::test_helpers
