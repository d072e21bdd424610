#pragma once
// The admission of a server that dials this one's client port: the hello checked (network
// build, own link id, the configured linked servers, the direct-link limit), the caller
// authenticated (password challenge or address check) before anything is reserved for it, then
// the reservation (with the simultaneous-dial tie-break), the session's registration, the hello
// reply and the initial synchronisation. A refused caller gets no message: only the closed
// connection, the link event where one is due and its diagnostic line.

#include <memory>

#include "links/runtime/link_runtime.hpp"
#include "links/transport/compressed_link_frames.hpp"
#include "network/client_session/connection/connection_context.hpp"
#include "network/host_resolution/host_resolution.hpp"

namespace korvane::server_link {

struct LinkAdmissionParts {
  std::shared_ptr<LinkRuntime> runtime;
  std::shared_ptr<host_resolution::HostResolver> resolver;  // none: the system resolver
  server_link_transport::LinkLogSink log = server_link_transport::write_link_log_line;
};

std::shared_ptr<open_nap_session::InboundLinkService> new_inbound_link_service(LinkAdmissionParts parts);

}  // namespace korvane::server_link
