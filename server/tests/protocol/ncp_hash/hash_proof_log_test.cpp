#include "protocol/ncp_hash/hash_proof_log.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace korvane::ncp_hash {
namespace {

// Keeps what it is given and fails when told to.
class RecordingLog : public OperationLog {
 public:
  [[nodiscard]] std::expected<void, OperationLogError> record_operation_event(
      const OperationEvent& event) override {
    events.push_back(std::get<HashProofFailedEvent>(event));
    if (fail) return std::unexpected(OperationLogError::WriteFailed);
    return {};
  }
  std::vector<HashProofFailedEvent> events;
  bool fail = false;
};

RootHash sample_root() {
  RootHash root{};
  for (std::size_t i = 0; i < root.size(); ++i) root[i] = static_cast<std::uint8_t>(0x10 + i);
  return root;
}

struct Fixture : ::testing::Test {
  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  HashProofSession session{log, true, "bob", "2001:db8::1"};
  std::ostringstream diagnostics;
};

TEST_F(Fixture, RecordsTheFailureWithItsFields) {
  record_hash_proof_failure(session, {2, 500'000'000, sample_root(), 7, HashProofResult::Timeout},
                            diagnostics);
  ASSERT_EQ(log->events.size(), 1u);
  EXPECT_EQ(log->events[0], (HashProofFailedEvent{"bob", "2001:db8::1", "timeout",
                                                  "1011121314151617", 7, 2500}));
  EXPECT_EQ(diagnostics.str(), "");
}

TEST_F(Fixture, SkipsWithoutLogOrKnownUser) {
  HashProofSession unknown = session;
  unknown.user_known = false;
  record_hash_proof_failure(unknown, {0, 0, {}, 0, HashProofResult::Absent}, diagnostics);
  HashProofSession no_log = session;
  no_log.operation_log.reset();
  record_hash_proof_failure(no_log, {0, 0, {}, 0, HashProofResult::Absent}, diagnostics);
  EXPECT_TRUE(log->events.empty());
  EXPECT_EQ(diagnostics.str(), "");
}

TEST_F(Fixture, AFailedWriteCostsOneDegradedLine) {
  log->fail = true;
  record_hash_proof_failure(session, {0, 0, {}, 1, HashProofResult::Mismatch}, diagnostics);
  EXPECT_EQ(diagnostics.str(),
            "KORVANE_OPERATION_LOG_DEGRADED event=transfer.hash_proof_failed\n");
}

TEST(ElapsedMilliseconds, SaturatesAtTheLargestValue) {
  const std::vector<std::tuple<std::uint64_t, std::uint32_t, std::uint64_t>> cases = {
      {2, 500'000'000, 2500},
      {0, 999'999, 0},
      {0, 999'999'999, 999},
      {std::numeric_limits<std::uint64_t>::max(), 0, std::numeric_limits<std::uint64_t>::max()},
      {18446744073709551, 615'000'000, 18446744073709551615u},
      {18446744073709551, 616'000'000, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& [seconds, nanoseconds, expected] : cases) {
    EXPECT_EQ(elapsed_milliseconds(seconds, nanoseconds), expected) << seconds;
  }
}

TEST(HashProofResultWord, NamesEachResult) {
  EXPECT_EQ(hash_proof_result_word(HashProofResult::Ok), "ok");
  EXPECT_EQ(hash_proof_result_word(HashProofResult::Mismatch), "mismatch");
  EXPECT_EQ(hash_proof_result_word(HashProofResult::Absent), "absent");
  EXPECT_EQ(hash_proof_result_word(HashProofResult::Timeout), "timeout");
}

}  // namespace
}  // namespace korvane::ncp_hash
