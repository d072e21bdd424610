#include "links/sessions/outbound/outbound_link_task.hpp"

#include <utility>

namespace korvane::server_link {

rt::Awaitable<bool> run_outbound_link_task(OutboundLinkAttempt attempt, ConnectOutboundLink connect) {
  if (!connect) co_return false;
  auto running = connect(std::move(attempt));
  [[maybe_unused]] const OutboundLinkOutcome outcome = co_await std::move(running);
  co_return true;
}

}  // namespace korvane::server_link
