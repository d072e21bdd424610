#pragma once
// One attempt to link this server to a configured peer: the TCP connection, the dialing side
// of the handshake (network build 19 first, 18 once when the peer refuses it before any
// challenge), the session's registration, and the initial synchronisation. Its result tells the
// relink loop what to do next.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "links/persistence/link_text_rules.hpp"
#include "links/runtime/link_runtime.hpp"
#include "links/transport/compressed_link_frames.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/watch.hpp"
#include "secret.hpp"

namespace korvane::server_link {

enum class OutboundLinkResult : std::uint8_t {
  Stop = 0,     // no further attempt
  Retry = 1,    // ended without a failure of the peer: the normal interval
  Backoff = 2,  // failed: retry with backoff
};

struct OutboundConnectorInputs {
  std::shared_ptr<LinkRuntime> runtime;
  protocol::SecretBytes password;  // wiped when the attempt ends
  std::chrono::milliseconds handshake_timeout{30000};
  std::string address;  // what to connect to: the LAN override address, else the host
  std::uint16_t port = 0;
  std::string host;       // the configured host: log lines and events
  std::string link_name;  // "[host]:port"
  LinkGeneration generation = 0;  // claimed and reserved by the starter
  std::string own_name;
  std::uint16_t own_port = 0;
  rt::watch::Receiver<bool> stop;
  server_link_persistence::LinkCompressionMode compression = server_link_persistence::LinkCompressionMode::None;
  std::uint32_t keepalive_idle_secs = 60;
  std::uint32_t keepalive_interval_secs = 10;
  server_link_transport::LinkLogSink log = server_link_transport::write_link_log_line;
};

rt::Awaitable<OutboundLinkResult> connect_outbound_link(OutboundConnectorInputs attempt);

}  // namespace korvane::server_link
