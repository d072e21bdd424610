#pragma once
// The meta port tasks: one per (port, listener address), each binding its socket, accepting and
// answering every connection with one reply line written by a short task of its own, until the
// meta stop signal changes. The reply is computed in the accepting task. Socket-facing code only
// (this header brings in Asio).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "storage/bans/ban_target_address.hpp"
#include "network/meta_port/meta_reply.hpp"
#include "rt/awaitable.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/task.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::meta_port {

// What the answer reads; shared by every meta port task and read without a lock of this module.
struct MetaPortServices {
  // The linked servers the answer may point to (the server links' current list).
  std::function<rt::Awaitable<std::vector<RedirectCandidate>>()> redirect_candidates;
  // This server's users online and user limit, each at most the largest signed 64-bit value.
  std::function<LocalLoad()> local_load;
  // A host name's IP addresses in the resolver's order; empty on any failure.
  std::function<rt::Awaitable<std::vector<boost::asio::ip::address>>(std::string)> resolve;
};

struct MetaAdvertised {
  std::string host_name;
  std::uint16_t port = 0;
};

// The system resolver on the blocking pool (the host name with port 0), every result's address
// in order; empty on any failure.
rt::Awaitable<std::vector<boost::asio::ip::address>> resolve_host_addresses(std::string host);

// The reply for one connection: the chosen linked server's first IPv4 address and port, else this
// server's first IPv4 address (127.0.0.1 without one) and advertised port.
rt::Awaitable<std::string> compute_meta_reply(const MetaPortServices& services, const MetaAdvertised& advertised);

// Writes the whole reply, then closes the connection; write errors are ignored.
rt::Awaitable<void> write_meta_reply(boost::asio::ip::tcp::socket connection, std::string reply);

// Binds the address (as the client listener binds), then accepts and answers until the stop
// signal changes or its sender is gone. A bind failure writes
// "KORVANE_META_PORT_DEGRADED bind address=<socket address> error=<error>" and ends the task.
rt::Awaitable<void> run_meta_port(bans::IpAddress address, std::uint16_t port,
                                  std::shared_ptr<const MetaPortServices> services, MetaAdvertised advertised,
                                  rt::watch::Receiver<bool> stop);

// One run_meta_port task per (port, address): ports outer, addresses inner. Nothing for no ports
// or no addresses. The handles are for the shutdown to wait on.
std::vector<rt::JoinHandle<void>> start_meta_ports(rt::IoContextRef where, const std::vector<bans::IpAddress>& addresses,
                                                   const std::vector<std::uint16_t>& ports,
                                                   std::shared_ptr<const MetaPortServices> services,
                                                   const MetaAdvertised& advertised, rt::watch::Receiver<bool> stop);

}  // namespace korvane::meta_port
