#pragma once
// Links begun and ended from outside the link tasks: an outbound link started to a configured
// linked server (generation, claim, reservation and password, then the connector's task), and
// a directly linked server taken out of the network on request (asked to withdraw first when
// wanted, then removed as its link's own withdrawal would).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "links/runtime/link_runtime.hpp"
#include "links/transport/compressed_link_frames.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::server_link {

// What every outbound link of the server starts from.
struct OutboundLinkContext {
  std::string own_name;
  std::uint16_t own_port = 0;
  rt::watch::Receiver<bool> stop;
  std::chrono::milliseconds handshake_timeout{30000};
  std::uint32_t keepalive_idle_secs = 60;
  std::uint32_t keepalive_interval_secs = 10;
  server_link_transport::LinkLogSink log = server_link_transport::write_link_log_line;
};

enum class StartLinkOutcome : std::uint8_t { Started = 0, NameBusy = 1, NotConfigured = 2, Unavailable = 3 };
struct StartedLink {
  StartLinkOutcome outcome = StartLinkOutcome::Unavailable;
  std::string host;  // the configured host, for Started and NameBusy
};

// Spawns the attempt and does not wait for it. Port 0 takes the host's lowest configured port.
rt::Awaitable<StartedLink> start_outbound_link(std::shared_ptr<LinkRuntime> runtime,
                                               std::shared_ptr<const OutboundLinkContext> context, std::string host,
                                               std::uint16_t port);

enum class WithdrawOutcome : std::uint8_t { Unknown = 0, NotDirect = 1, Withdrawn = 2, Changed = 3 };
struct WithdrawnServer {
  WithdrawOutcome outcome = WithdrawOutcome::Unknown;
  std::string name;
};

// What the server is sent before its link closes.
enum class PeerNotice : std::uint8_t {
  None,        // nothing: it sees the close
  Withdrawal,  // asked to let the link go (8027 in an envelope): the settings no longer list it
  Kill,        // an operator's kill: the 8027 with the operator's name on its own, which ends the
               // link there as a lost one
  Drop,        // an operator's drop: a server of this build is sent what a kill sends, so that its
               // row says the other server ended the link; any other server only sees the close
};

// `name` is a server's announced host or alias (ASCII case ignored); `reason` names who asked
// (empty: the console). `told_here` says that nobody else tells the operators of this end, so
// its notice names `reason` as the one who ended it; the peer is then asked with no name, as
// for the console.
rt::Awaitable<WithdrawnServer> withdraw_linked_server(std::shared_ptr<LinkRuntime> runtime, std::string name,
                                                      std::string reason, PeerNotice notice, bool told_here = false);

}  // namespace korvane::server_link
