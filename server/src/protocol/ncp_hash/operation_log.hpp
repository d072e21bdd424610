#pragma once
// The part of the operation log that the hash-proof code writes to: one event kind and the
// interface through which it is recorded. The operation-log service implements the interface;
// any task may call it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace korvane::ncp_hash {

inline constexpr std::string_view kHashProofFailedEventName = "transfer.hash_proof_failed";

// A failed hash proof, recorded as a warning under the category transfer.
struct HashProofFailedEvent {
  std::string user;
  std::string ip;
  std::string result;  // "mismatch", "absent" or "timeout"
  std::string root;    // the first 16 hex digits of the root hash
  std::uint64_t piece = 0;
  std::uint64_t elapsed_ms = 0;

  friend bool operator==(const HashProofFailedEvent&, const HashProofFailedEvent&) = default;
};

using OperationEvent = std::variant<HashProofFailedEvent>;

enum class OperationLogError { WriteFailed };

class OperationLog {
 public:
  virtual ~OperationLog() = default;
  // Stamps the event with the current time and stores it.
  [[nodiscard]] virtual std::expected<void, OperationLogError> record_operation_event(
      const OperationEvent& event) = 0;
};

}  // namespace korvane::ncp_hash
