#pragma once
// The process-wide count of channel-log failures since the last line written: the writer's start,
// the queueing of lines ("queue-full") and the line writer ("open-failed", "write-failed") add to
// it, a line written resets it. A failure is reported only when the count before it was 0 or a
// power of two (the 1st, 2nd, 3rd, 5th, 9th ... in a row), so a broken disk cannot flood stderr.

#include <atomic>
#include <cstdint>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace korvane::runtime_bootstrap::channel_log {

class ChannelLogFailureCounter {
 public:
  // Adds one; answers "KORVANE_CHANNEL_LOG_DEGRADED <reason> consecutive=<count>" when it is due.
  std::optional<std::string> count_failure(std::string_view reason);
  // count_failure, writing the line when there is one.
  void report_failure(std::string_view reason, std::ostream& diagnostics = std::cerr);
  void reset() { consecutive_.store(0); }
  std::uint64_t consecutive() const { return consecutive_.load(); }

 private:
  std::atomic<std::uint64_t> consecutive_{0};
};

// The one counter of the process.
ChannelLogFailureCounter& channel_log_failures();

}  // namespace korvane::runtime_bootstrap::channel_log
