#pragma once
// The transfer gate as the transfer request relay holds it: one shared object made at start-up
// with the point rule context, whose check runs the store reads on the blocking pool and gives
// (refused, credit) to the awaiting task.

#include <string>

#include "storage/points/point_rules.hpp"
#include "rt/awaitable.hpp"

namespace korvane::points {

class TransferPointGate {
 public:
  virtual ~TransferPointGate() = default;
  virtual rt::Awaitable<PointGateAnswer> check(std::string requester_name) = 0;
};

// check_transfer_point_gate on the blocking pool.
class StoreTransferPointGate final : public TransferPointGate {
 public:
  explicit StoreTransferPointGate(PointRuleContext context) : context_(std::move(context)) {}
  rt::Awaitable<PointGateAnswer> check(std::string requester_name) override;

 private:
  PointRuleContext context_;
};

}  // namespace korvane::points
