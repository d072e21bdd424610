#pragma once
// What an operator does to the links from a command or the console: start a link to a
// configured linked server now, forget a configured server that is not linked, and take a
// directly linked server out of the network (asking it to withdraw first on a kill). Each
// answers an outcome the caller turns into its reply; storage faults are outcomes too.

#include <cstdint>
#include <memory>
#include <string>

#include "links/runtime/link_runtime.hpp"
#include "links/services/link_service_types.hpp"
#include "rt/awaitable.hpp"

namespace korvane::link_services {

// `target` is a host, optionally a colon and a decimal port; no port (or port 0) takes the
// configured row of the host with the lowest port. The answer's target is host, colon, port as
// parsed (the configured host once it is found). Failed also without the outbound context the
// start installs, that is while the link layer cannot start links.
rt::Awaitable<ConnectAnswer> connect_linked_server(std::shared_ptr<server_link::LinkRuntime> runtime,
                                                   std::string target);

rt::Awaitable<RemoveOutcome> remove_linked_server(std::shared_ptr<server_link::LinkRuntime> runtime, std::string host);

// `name` is either name a linked server announced (ASCII case ignored); `actor` names who asked
// (empty: the console); a non-zero `kill` asks the peer to withdraw before the link ends.
rt::Awaitable<DisconnectAnswer> disconnect_linked_server(std::shared_ptr<server_link::LinkRuntime> runtime,
                                                         std::string name, std::string actor, std::uint8_t kill);

}  // namespace korvane::link_services
