#pragma once
// The Dynvale handle the admin routes are given: the host snapshot of the stored registration,
// the change of the primary host, and one outside probe of a port. Every call blocks (store work,
// one request to the service): run them on the blocking pool. The form in use while the server
// holds no registration, `UnregisteredDynvale`, has no snapshot and a probe that says nothing
// about the port. `verify_ports` and `check_ports_reachability` are the runs the port
// verification and the UPnP run make over a handle, on one blocking-pool thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "network/external_address/detected_address.hpp"

namespace korvane::dynvale_link {

// One port's outcome, in word order.
enum class PortCheckOutcome : std::uint8_t { Reachable, Closed, Timeout, RateLimited, NotChecked, ProbeFailed };

// "reachable", "closed", "timeout", "rate_limited", "not_checked", "probe_failed".
std::string_view port_check_word(PortCheckOutcome outcome);

// The host names registered with the service, in stored order, and the primary one.
struct HostSnapshot {
  std::vector<std::string> hosts;
  std::string primary;
  friend bool operator==(const HostSnapshot&, const HostSnapshot&) = default;
};

// A failure of the link's store or service, in its diagnostic form (its variant name, with its
// payload where it has one).
struct DynvaleError {
  std::string diagnostic;
};

class Dynvale {
 public:
  virtual ~Dynvale() = default;
  // None while the server has no registration or no primary host.
  [[nodiscard]] virtual std::expected<std::optional<HostSnapshot>, DynvaleError> host_snapshot() = 0;
  [[nodiscard]] virtual std::expected<void, DynvaleError> set_primary_host(std::string_view host) = 0;
  // One probe of the port from outside (the shared limit asked first); an address the service
  // reports becomes the detected external address.
  virtual PortCheckOutcome check_port(std::uint16_t port, external_address::ExternalAddressState* external) = 0;
};

// No registration: no snapshot, and every probe answers ProbeFailed without a request.
class UnregisteredDynvale final : public Dynvale {
 public:
  std::expected<std::optional<HostSnapshot>, DynvaleError> host_snapshot() override { return std::nullopt; }
  std::expected<void, DynvaleError> set_primary_host(std::string_view) override { return {}; }
  PortCheckOutcome check_port(std::uint16_t, external_address::ExternalAddressState*) override {
    return PortCheckOutcome::ProbeFailed;
  }
};

// At most this many ports are probed in one run.
inline constexpr std::size_t kMaxProbedPorts = 5;

using PortOutcomes = std::vector<std::pair<std::uint16_t, PortCheckOutcome>>;

// One outcome per port given, in order: the first five probed one after another, the later ones
// NotChecked; a RateLimited answer leaves every later port NotChecked.
PortOutcomes check_ports_reachability(std::span<const std::uint16_t> ports, Dynvale& dynvale,
                                      external_address::ExternalAddressState* external);

// Ports 0 and repeats dropped (the first occurrence kept, in order), then check_ports_reachability.
PortOutcomes verify_ports(std::span<const std::uint16_t> ports, Dynvale& dynvale,
                          external_address::ExternalAddressState* external);

}  // namespace korvane::dynvale_link
