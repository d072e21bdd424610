#include "links/sessions/outbound/configured_link_operations.hpp"

#include <utility>

#include "links/sessions/connector/outbound_connector.hpp"
#include "links/sessions/events/link_event_recording.hpp"
#include "links/sessions/outbound/link_starts.hpp"

namespace korvane::server_link {

OutboundConnectorInputs outbound_connector_inputs(std::shared_ptr<LinkRuntime> runtime, OutboundLinkAttempt attempt,
                                                  server_link_transport::LinkLogSink log) {
  const ConfiguredTarget& target = attempt.configuration.target;
  return OutboundConnectorInputs{.runtime = std::move(runtime),
                                 .password = std::move(attempt.password),
                                 .handshake_timeout = attempt.handshake_timeout,
                                 .address = target.lan_override_ip.value_or(target.hostname),
                                 .port = target.port,
                                 .host = target.hostname,
                                 .link_name = target.endpoint,
                                 .generation = attempt.generation,
                                 .own_name = attempt.endpoint.fqdn,
                                 .own_port = attempt.endpoint.port,
                                 .stop = std::move(attempt.stop),
                                 .compression = target.compression_mode,
                                 .log = std::move(log)};
}

RuntimeLinkOperationsParts link_layer_operation_parts(std::shared_ptr<LinkRuntime> runtime,
                                                      server_link_transport::LinkLogSink log) {
  RuntimeLinkOperationsParts parts{.runtime = runtime};
  parts.connect = [runtime, log](OutboundLinkAttempt attempt) -> rt::Awaitable<OutboundLinkOutcome> {
    const OutboundLinkResult result = co_await connect_outbound_link(outbound_connector_inputs(runtime, std::move(attempt), log));
    co_return static_cast<OutboundLinkOutcome>(result);
  };
  parts.withdraw = [runtime](ConfiguredTarget target, std::string actor) -> rt::Awaitable<void> {
    (void)co_await withdraw_linked_server(runtime, target.hostname, std::move(actor), PeerNotice::Withdrawal,
                                 /*told_here=*/true);
  };
  parts.record_attempt = [runtime](LinkState& state, const ConfiguredTarget& target) {
    record_link_event(*runtime, state, LinkTopologyEvent{.kind = LinkTopologyEventKind::linkRelink, .host = target.hostname});
  };
  return parts;
}

}  // namespace korvane::server_link
