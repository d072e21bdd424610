#pragma once
// The configured-link operations over the link runtime: the name claims and the dial check on
// the link state, the password read with the link's row, the reservation of an
// attempt's link name, and forgetting a name once nothing holds it. The attempt itself and the
// withdrawal are the connector's and the withdrawal's of the link layer, handed in.

#include <functional>
#include <memory>

#include "links/runtime/link_runtime.hpp"
#include "links/sessions/supervisor/link_redial.hpp"

namespace korvane::server_link {

struct RuntimeLinkOperationsParts {
  std::shared_ptr<LinkRuntime> runtime;
  ConnectOutboundLink connect;
  std::function<rt::Awaitable<void>(ConfiguredTarget target, std::string actor)> withdraw;  // empty: nothing to end
  // Records the attempt for the operators, under the link-state lock; empty: not recorded.
  std::function<void(LinkState& state, const ConfiguredTarget& target)> record_attempt;
};

std::shared_ptr<const ConfiguredLinkOperations> runtime_link_operations(RuntimeLinkOperationsParts parts);

}  // namespace korvane::server_link
