#pragma once
// The operation-log record of a failed hash proof. The client session calls it on its own task
// after a proof whose result is mismatch, absent or timeout; nothing is kept here.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "messages/ncp/ncp_hash_lines.hpp"
#include "protocol/ncp_hash/operation_log.hpp"

namespace korvane::ncp_hash {

using protocol::HashProofResult;
using protocol::RootHash;

inline constexpr std::string_view kOperationLogDegradedLine =
    "KORVANE_OPERATION_LOG_DEGRADED event=transfer.hash_proof_failed";

// "ok", "mismatch", "absent", "timeout".
std::string_view hash_proof_result_word(HashProofResult result);

struct HashProofOutcome {
  std::uint64_t elapsed_seconds = 0;
  std::uint32_t elapsed_nanoseconds = 0;
  RootHash root{};
  std::uint64_t piece = 0;
  HashProofResult result = HashProofResult::Ok;
};

// What the log reads of the client session's state.
struct HashProofSession {
  std::shared_ptr<OperationLog> operation_log;  // none when the log is not available
  bool user_known = false;                       // false before login completes
  std::string user_name;
  std::string peer_ip;  // IPv4 or IPv6 as the connection has it
};

// Seconds * 1000 + nanoseconds / 1000000, saturating at the largest 64-bit value.
std::uint64_t elapsed_milliseconds(std::uint64_t seconds, std::uint32_t nanoseconds);

// Records transfer.hash_proof_failed when the session has a log and a known user; a failed
// write costs one degraded line on `diagnostics` and nothing else.
void record_hash_proof_failure(const HashProofSession& session, const HashProofOutcome& outcome,
                               std::ostream& diagnostics);
// The same, with the degraded line on standard error.
void record_hash_proof_failure(const HashProofSession& session, const HashProofOutcome& outcome);

}  // namespace korvane::ncp_hash
