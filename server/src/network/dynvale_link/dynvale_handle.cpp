#include "network/dynvale_link/dynvale_handle.hpp"

#include <algorithm>
#include <array>

namespace korvane::dynvale_link {
namespace {

constexpr std::array<std::string_view, 6> kPortCheckWords = {"reachable",    "closed",      "timeout",
                                                             "rate_limited", "not_checked", "probe_failed"};

}  // namespace

std::string_view port_check_word(PortCheckOutcome outcome) {
  return kPortCheckWords[static_cast<std::size_t>(outcome)];
}

PortOutcomes check_ports_reachability(std::span<const std::uint16_t> ports, Dynvale& dynvale,
                                      external_address::ExternalAddressState* external) {
  PortOutcomes outcomes;
  outcomes.reserve(ports.size());
  bool stopped = false;
  for (const std::uint16_t port : ports) {
    if (stopped || outcomes.size() >= kMaxProbedPorts) {
      outcomes.emplace_back(port, PortCheckOutcome::NotChecked);
      continue;
    }
    const PortCheckOutcome outcome = dynvale.check_port(port, external);
    stopped = outcome == PortCheckOutcome::RateLimited;
    outcomes.emplace_back(port, outcome);
  }
  return outcomes;
}

PortOutcomes verify_ports(std::span<const std::uint16_t> ports, Dynvale& dynvale,
                          external_address::ExternalAddressState* external) {
  std::vector<std::uint16_t> kept;
  for (const std::uint16_t port : ports) {
    if (port != 0 && std::find(kept.begin(), kept.end(), port) == kept.end()) kept.push_back(port);
  }
  return check_ports_reachability(kept, dynvale, external);
}

}  // namespace korvane::dynvale_link
