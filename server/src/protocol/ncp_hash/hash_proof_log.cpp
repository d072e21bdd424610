#include "protocol/ncp_hash/hash_proof_log.hpp"

#include <array>
#include <iostream>
#include <limits>

namespace korvane::ncp_hash {
namespace {

constexpr std::array<std::string_view, 4> kResultWords = {"ok", "mismatch", "absent",
                                                          "timeout"};
// The log shows the first 8 bytes of the root.
constexpr std::size_t kRootDigitsShown = 16;

}  // namespace

std::string_view hash_proof_result_word(HashProofResult result) {
  const auto index = static_cast<std::size_t>(result);
  return index < kResultWords.size() ? kResultWords[index] : kResultWords[0];
}

std::uint64_t elapsed_milliseconds(std::uint64_t seconds, std::uint32_t nanoseconds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t from_nanoseconds = nanoseconds / 1'000'000;
  if (seconds > (kMax - from_nanoseconds) / 1000) return kMax;
  return seconds * 1000 + from_nanoseconds;
}

void record_hash_proof_failure(const HashProofSession& session, const HashProofOutcome& outcome,
                               std::ostream& diagnostics) {
  if (!session.operation_log || !session.user_known) return;
  HashProofFailedEvent event{
      .user = session.user_name,
      .ip = session.peer_ip,
      .result = std::string(hash_proof_result_word(outcome.result)),
      .root = protocol::hex_digest(outcome.root).substr(0, kRootDigitsShown),
      .piece = outcome.piece,
      .elapsed_ms = elapsed_milliseconds(outcome.elapsed_seconds, outcome.elapsed_nanoseconds),
  };
  if (!session.operation_log->record_operation_event(OperationEvent{std::move(event)})) {
    diagnostics << kOperationLogDegradedLine << '\n';
  }
}

void record_hash_proof_failure(const HashProofSession& session, const HashProofOutcome& outcome) {
  record_hash_proof_failure(session, outcome, std::cerr);
}

}  // namespace korvane::ncp_hash
