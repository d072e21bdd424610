// A live stream's reader counts as gone once bytes have waited for it with no acknowledgement for
// the limit; any acknowledgement, or an empty send queue, starts the wait again.

#include "admin/listener/lifecycle/stream_reader_progress.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvane::admin_lifecycle {
namespace {

using namespace std::chrono_literals;

TEST(StreamReaderProgress, BytesWaitingUnacknowledgedForTheLimitMeanTheReaderIsGone) {
  struct Step {
    std::chrono::seconds at;
    std::uint64_t queued;
    std::uint64_t acked;
    bool reading;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {"acknowledgements keep it going", {{0s, 100, 10, true}, {20s, 100, 20, true}, {40s, 100, 30, true}, {59s, 5, 40, true}}},
      {"an empty queue keeps it going", {{0s, 0, 10, true}, {25s, 0, 10, true}, {50s, 0, 10, true}}},
      {"no acknowledgement for the limit", {{0s, 100, 10, true}, {29s, 200, 10, true}, {30s, 300, 10, false}}},
      {"the wait starts again after progress", {{0s, 100, 10, true}, {29s, 100, 11, true}, {58s, 100, 11, true}, {59s, 100, 11, false}}},
      {"a queue that emptied starts it again", {{0s, 100, 10, true}, {20s, 0, 10, true}, {45s, 50, 10, true}, {50s, 60, 10, false}}},
  };
  for (const auto& c : cases) {
    StreamReaderProgress progress(30s);
    const StreamReaderProgress::Clock::time_point start{};
    for (const auto& step : c.steps) {
      EXPECT_EQ(progress.observe(step.queued, step.acked, start + step.at), step.reading) << c.name << " at " << step.at.count();
    }
  }
}

}  // namespace
}  // namespace korvane::admin_lifecycle
