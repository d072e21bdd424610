#include "app/serve_support/service_handles.hpp"

namespace korvane::serve_support {

std::function<std::uint64_t()> session_capacity_reader(std::shared_ptr<const session_registry::SessionCapacity> capacity) {
  return [capacity = std::move(capacity)] { return session_registry::read_session_capacity(*capacity); };
}

}  // namespace korvane::serve_support
