#include "state/observability/operation_log/hash_proof_recorder.hpp"

#include "state/observability/operation_log/operation_events.hpp"

namespace korvane::operation_log {
namespace {

class HashProofRecorder final : public ncp_hash::OperationLog {
 public:
  explicit HashProofRecorder(operation_log::OperationLog log) : log_(std::move(log)) {}
  std::expected<void, ncp_hash::OperationLogError> record_operation_event(
      const ncp_hash::OperationEvent& event) override {
    const auto& failed = std::get<ncp_hash::HashProofFailedEvent>(event);
    const auto status = operation_log::record_operation_event(
        *log_, TransferHashProofFailed{failed.user, failed.root, failed.result, failed.ip, failed.piece,
                                       failed.elapsed_ms});
    if (status != kRecorded) return std::unexpected(ncp_hash::OperationLogError::WriteFailed);
    return {};
  }

 private:
  operation_log::OperationLog log_;
};

}  // namespace

std::shared_ptr<ncp_hash::OperationLog> hash_proof_recorder(OperationLog log) {
  if (!log) return nullptr;
  return std::make_shared<HashProofRecorder>(std::move(log));
}

}  // namespace korvane::operation_log
