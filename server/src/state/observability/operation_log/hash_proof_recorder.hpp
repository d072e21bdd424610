#pragma once
// The operation log as the hash-proof check reaches it: its one event, recorded through the
// catalogue. Any task may call it.

#include <memory>

#include "protocol/ncp_hash/operation_log.hpp"
#include "state/observability/operation_log/operation_log.hpp"

namespace korvane::operation_log {

std::shared_ptr<ncp_hash::OperationLog> hash_proof_recorder(OperationLog log);

}  // namespace korvane::operation_log
