#pragma once
// One port check through the Dynvale service: the POST of the port, the judgement of the answer
// (a verdict and the address the service saw), and the IPv4 form that publishes a public
// reported address as the server's external address. Blocking (one request, up to 10 seconds).

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "network/dynvale_link/account/dynvale_link.hpp"
#include "network/dynvale_link/dynvale_handle.hpp"
#include "network/external_address/detected_address.hpp"

namespace korvane::dynvale_account {

struct PortCheckAnswer {
  dynvale_link::PortCheckOutcome outcome = dynvale_link::PortCheckOutcome::ProbeFailed;
  std::optional<std::string> address;  // the reply's `ip`, with a verdict of the reply's result
  friend bool operator==(const PortCheckAnswer&, const PortCheckAnswer&) = default;
};

// 429 RateLimited; another status than 200, an unreadable body ("KORVANE_PORT_VERIFICATION_
// DEGRADED" lines), no reply, another port or an unknown result word ProbeFailed; else the
// verdict of "open", "closed" or "timeout" (exact) with the reported address.
PortCheckAnswer check_port(dynvale_client::DynvaleTransport& transport, const dynvale_client::ServiceRequest& request,
                           std::uint16_t port, std::ostream& diagnostics);

// The address becomes the external address as a successful lookup of the service sets it, with
// "KORVANE_EXTERNAL_ADDRESS_DETECTED address=<a> source=<source>" when there was none or another.
void publish_external_address(external_address::ExternalAddressState& external, const external_address::Ipv4& address,
                              std::string_view source, std::ostream& diagnostics);

// A reported address that is a public dotted quad is published with the source "port-check".
// Anything else changes nothing.
void publish_port_check_address(external_address::ExternalAddressState& external, const std::string& reported,
                                std::ostream& diagnostics);

// The IPv4 check of one port at the API base address, its address published when given.
dynvale_link::PortCheckOutcome check_ipv4_port(const DynvaleLink& link, std::uint16_t port,
                                               external_address::ExternalAddressState* external);

}  // namespace korvane::dynvale_account
