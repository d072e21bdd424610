#include "links/extension/change_order.hpp"

#include <algorithm>
#include <chrono>

namespace korvane::link_extension {

std::int64_t change_clock_millis() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

ChangeOrder next_local_order(std::int64_t now_millis, std::string_view own_server,
                             const std::optional<ChangeOrder>& current) {
  std::int64_t millis = std::max<std::int64_t>(0, now_millis);
  if (current && current->millis >= millis) millis = current->millis + 1;
  return ChangeOrder{millis, std::string(own_server)};
}

bool order_wins(const ChangeOrder& candidate, const std::optional<ChangeOrder>& current) {
  return !current || candidate > *current;
}

}  // namespace korvane::link_extension
