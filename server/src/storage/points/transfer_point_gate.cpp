#include "storage/points/transfer_point_gate.hpp"

#include "rt/runtime/blocking.hpp"

namespace korvane::points {

rt::Awaitable<PointGateAnswer> StoreTransferPointGate::check(std::string requester_name) {
  auto job = [context = context_, name = std::move(requester_name)] {
    return check_transfer_point_gate(context, name);
  };
  co_return co_await rt::run_blocking(std::move(job));
}

}  // namespace korvane::points
