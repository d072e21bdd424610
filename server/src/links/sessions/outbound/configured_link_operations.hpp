#pragma once
// The configured-link operations over this link layer: each attempt runs the outbound
// connector, a server the configuration no longer lists is withdrawn as an operator's
// disconnect would (the peer asked to forget it, no reason given), and each attempt is reported
// to the operators as a relink.

#include <memory>

#include "links/runtime/link_runtime.hpp"
#include "links/sessions/connector/outbound_connector.hpp"
#include "links/sessions/supervisor/runtime_link_operations.hpp"
#include "links/transport/compressed_link_frames.hpp"

namespace korvane::server_link {

// The connector's inputs for one attempt of the redial loop: the LAN override address when one
// is set, else the host; the endpoint as the link name; this server's advertised name and port.
OutboundConnectorInputs outbound_connector_inputs(std::shared_ptr<LinkRuntime> runtime, OutboundLinkAttempt attempt,
                                                  server_link_transport::LinkLogSink log);

RuntimeLinkOperationsParts link_layer_operation_parts(
    std::shared_ptr<LinkRuntime> runtime,
    server_link_transport::LinkLogSink log = server_link_transport::write_link_log_line);

}  // namespace korvane::server_link
