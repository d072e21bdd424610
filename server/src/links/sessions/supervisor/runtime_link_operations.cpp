#include "links/sessions/supervisor/runtime_link_operations.hpp"

#include <utility>

#include "links/runtime/link_sends.hpp"
#include "links/runtime/link_topology.hpp"
#include "links/runtime/link_transitions.hpp"

namespace korvane::server_link {

std::shared_ptr<const ConfiguredLinkOperations> runtime_link_operations(RuntimeLinkOperationsParts parts) {
  auto ops = std::make_shared<ConfiguredLinkOperations>();
  const std::shared_ptr<LinkRuntime> runtime = parts.runtime;
  ops->claim_configured_name = [runtime](ConfiguredTarget target) -> rt::Awaitable<void> {
    auto state = co_await runtime->link_state().lock();
    if (peer_name_in_use(*state, target.endpoint) == 0) state->topology.claimed_peer_names.insert(target.endpoint);
  };
  ops->may_dial_link_name = [runtime](ConfiguredTarget target) -> rt::Awaitable<bool> {
    auto state = co_await runtime->link_state().lock();
    co_return peer_name_is_claimable(*state, target.endpoint);
  };
  // The password read with the row, at start or by the last reconcile pass: a row added or
  // changed while the server runs dials with what was stored.
  ops->link_password = [](const LinkedServerConfiguration& configuration) -> std::optional<protocol::SecretBytes> {
    if (configuration.password.empty()) return std::nullopt;
    return configuration.password;
  };
  // Without a connector no attempt is started, so no name is reserved for one.
  const bool can_connect = static_cast<bool>(parts.connect);
  ops->claim_outbound_attempt = [runtime, can_connect, record = std::move(parts.record_attempt)](
                                    ConfiguredTarget target) -> rt::Awaitable<std::optional<LinkGeneration>> {
    if (!can_connect) co_return std::nullopt;
    const LinkGeneration generation = runtime->next_generation();
    auto state = co_await runtime->link_state().lock();
    if (!reserve_pending_peer(*state, target.endpoint, generation)) co_return std::nullopt;
    if (record) record(*state, target);
    co_return generation;
  };
  ops->connect_outbound_link = std::move(parts.connect);
  ops->withdraw_linked_server = parts.withdraw ? std::move(parts.withdraw)
                                               : [](ConfiguredTarget, std::string) -> rt::Awaitable<void> { co_return; };
  ops->configured_links_changed = [runtime](std::vector<ConfiguredTarget> targets) {
    runtime->replace_configured_links(std::move(targets));
  };
  ops->forget_unused_link_name = [runtime](ConfiguredTarget target) -> rt::Awaitable<std::uint8_t> {
    auto state = co_await runtime->link_state().lock();
    const std::uint8_t held = peer_name_in_use(*state, target.endpoint);
    if (held == 0) {
      forget_link_peer(*state, target.endpoint);
      state->topology.claimed_peer_names.erase(target.endpoint);
      // The row is gone: one added again under its name starts with no outcome of this one.
      forget_host_outcomes(*state, target.hostname);
    }
    co_return held;
  };
  return ops;
}

}  // namespace korvane::server_link
