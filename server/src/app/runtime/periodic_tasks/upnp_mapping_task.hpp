#pragma once
// The UPnP tasks: a supervisor that follows the settings (`upnpEnabled` and the client listener
// ports) and at most one mapping task for the ports it wants. The mapping task maps the ports
// at once and every 20 minutes, offers the gateway's public address to the detected external
// address, logs "KORVANE_UPNP_DEGRADED port=<p> result=<name>" for every port not mapped, and
// removes its mappings when it is stopped: by a change of the ports, by `upnpEnabled` going off
// or by the shutdown, which waits for it. Every gateway exchange runs on the blocking pool.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/runtime/periodic_tasks/task_clock.hpp"
#include "base/os_signal/shutdown_request.hpp"
#include "network/external_address/detected_address.hpp"
#include "network/upnp/mapping_outcome.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/watch.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {

inline constexpr auto kUpnpRenewal = std::chrono::seconds(1200);
// How often the supervisor looks for a saved settings revision.
inline constexpr auto kUpnpSettingsPoll = std::chrono::seconds(2);

struct UpnpMapping {
  // Blocking: one mapping run over the ports, and the removal of each port's mapping.
  std::function<upnp::PortOutcomes(const std::vector<std::uint16_t>&)> map;
  std::function<void(const std::vector<std::uint16_t>&)> unmap;
  external_address::DetectedExternalAddress external;
  std::shared_ptr<operation_log::OperationStoreHandle> operation_store;  // optional
};

// The gateway found on the network through the real transports.
UpnpMapping network_upnp_mapping(external_address::DetectedExternalAddress external,
                                 std::shared_ptr<operation_log::OperationStoreHandle> operation_store);

// None with `upnpEnabled` off; else every configured client endpoint's port, in order.
std::optional<std::vector<std::uint16_t>> desired_upnp_ports(const open_nap_settings::OpenNapSettings& settings);

// One mapping run's effects: the published address (and its event) and the degraded lines.
void report_mapping_run(const UpnpMapping& mapping, const upnp::PortOutcomes& outcomes);

// Runs until `stop` holds true (or its sender is gone) and has then removed its mappings.
rt::Awaitable<void> run_port_mapping_task(UpnpMapping mapping, std::vector<std::uint16_t> ports,
                                          rt::watch::Receiver<bool> stop, std::shared_ptr<TaskClock> clock);

struct UpnpSettingsSource {
  // The settings in force (none when unreadable), and a number that changes with every save.
  std::function<rt::Awaitable<std::optional<open_nap_settings::OpenNapSettings>>()> read;
  std::function<std::uint64_t()> revision;
};

rt::Awaitable<void> run_upnp_supervisor(UpnpMapping mapping, UpnpSettingsSource settings,
                                        os_signal::ShutdownWaiter shutdown, std::shared_ptr<TaskClock> clock);

}  // namespace korvane::runtime_bootstrap::periodic_tasks
