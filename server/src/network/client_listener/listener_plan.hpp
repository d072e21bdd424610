#pragma once
// The listener plan: every client endpoint to listen on (the effective endpoints, then the
// trap-port endpoints), which of them may fail to bind (the trap ports) and which IPv6 wildcards
// the server added of its own. Pure; any code may call these.

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "network/client_listener/listener_endpoints.hpp"

namespace korvane::open_nap_listener {

using ListenEndpoint = ListenerEndpoint;

struct ListenerPlan {
  std::vector<ListenEndpoint> endpoints;
  std::vector<ListenEndpoint> best_effort;  // the subset whose bind failure is tolerated
  // The IPv6 wildcard ("::") endpoints of `endpoints` that no configured endpoint names (the
  // twins of IPv4 wildcards and the trap ports on "::"), each once, in `endpoints` order.
  std::vector<ListenEndpoint> derived_ipv6_wildcards;
  friend bool operator==(const ListenerPlan&, const ListenerPlan&) = default;
};

enum class DuplicateEndpointErrorKind : std::uint8_t { Empty, Duplicate };
struct DuplicateEndpointError {
  DuplicateEndpointErrorKind kind = DuplicateEndpointErrorKind::Empty;
  std::optional<ListenEndpoint> duplicate;  // the first endpoint met a second time
  friend bool operator==(const DuplicateEndpointError&, const DuplicateEndpointError&) = default;
};

// Refuses an empty list and names the first endpoint met a second time; otherwise the list as
// a plan with nothing best-effort.
[[nodiscard]] std::expected<ListenerPlan, DuplicateEndpointError> find_duplicate_endpoint(
    std::vector<ListenEndpoint> endpoints);

// The effective endpoints and, with trap ports on, one endpoint per (trap port, listener
// address): trap ports without zeros and without consecutive repeats, in their stored order; a
// pair already in the list is skipped with one line to `degraded`; beside them the derived IPv6
// wildcards. When the combined list is empty or holds an endpoint twice, the fallback plan is the
// result.
ListenerPlan build_listener_plan(const open_nap_settings::OpenNapSettings& settings, const ListenerPlan& fallback,
                                 const std::function<void(std::string_view)>& degraded);

// Each port, in order and with its repeats, into the first list when `reference` holds it,
// else into the second.
std::pair<std::vector<std::uint16_t>, std::vector<std::uint16_t>> split_ports_by_membership(
    std::span<const std::uint16_t> ports, std::span<const std::uint16_t> reference);

inline constexpr std::string_view kTrapPortAlreadyServedLine = "KORVANE_TRAP_PORT_DEGRADED error_id=port-already-served";

}  // namespace korvane::open_nap_listener
