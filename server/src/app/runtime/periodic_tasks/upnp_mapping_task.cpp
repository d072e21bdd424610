#include "app/runtime/periodic_tasks/upnp_mapping_task.hpp"

#include <unistd.h>

#include <exception>
#include <string>

#include "network/upnp/gateway_transports.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"
#include "state/observability/operation_log/operation_events.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {
namespace {

constexpr std::string_view kUpnpAddressEvent = "local2global.external_address_upnp";

void write_upnp_line(std::string line) {
  line.push_back('\n');
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// A running mapping task: its ports, its stop and its handle.
struct MappingTaskHandle {
  std::vector<std::uint16_t> ports;
  rt::watch::Sender<bool> stop;
  rt::JoinHandle<void> task;
};

rt::Awaitable<void> stop_port_mapping_task(MappingTaskHandle handle) {
  (void)handle.stop.send(true);
  (void)co_await handle.task.join();  // a task that panicked has ended too
}

rt::Awaitable<void> wait_for_shutdown(os_signal::ShutdownWaiter shutdown) { co_await shutdown.wait(); }

}  // namespace

UpnpMapping network_upnp_mapping(external_address::DetectedExternalAddress external,
                                 std::shared_ptr<operation_log::OperationStoreHandle> operation_store) {
  UpnpMapping mapping;
  mapping.map = [](const std::vector<std::uint16_t>& ports) {
    upnp::UdpSsdpSearch search;
    upnp::HttpGatewayTransport http;
    return upnp::map_ports_to_outcomes(search, http, http, ports);
  };
  mapping.unmap = [](const std::vector<std::uint16_t>& ports) {
    for (const auto port : ports) {
      upnp::UdpSsdpSearch search;
      upnp::HttpGatewayTransport http;
      (void)upnp::delete_port_mapping(search, http, http, port);
    }
  };
  mapping.external = std::move(external);
  mapping.operation_store = std::move(operation_store);
  return mapping;
}

std::optional<std::vector<std::uint16_t>> desired_upnp_ports(const open_nap_settings::OpenNapSettings& settings) {
  if (!settings.upnp_enabled) return std::nullopt;
  std::vector<std::uint16_t> ports;
  for (const auto& endpoint : settings.endpoints) ports.push_back(endpoint.port);
  return ports;
}

void report_mapping_run(const UpnpMapping& mapping, const upnp::PortOutcomes& outcomes) {
  const auto address = upnp::offered_public_address(outcomes);
  if (address && mapping.external) {
    const auto offered = external_address::offer_upnp_external_address(*mapping.external, *address);
    if (offered.changed && mapping.operation_store) {
      const auto& log = mapping.operation_store->log();
      const operation_log::ExternalAddressUpnp event{external_address::ipv4_text(offered.address)};
      if (!log || operation_log::record_operation_event(*log, event) != operation_log::kRecorded) {
        operation_log::write_degraded_line(kUpnpAddressEvent);
      }
    }
  }
  for (const auto& [port, outcome] : outcomes) {
    if (outcome.kind == upnp::OutcomeKind::Mapped) continue;
    write_upnp_line("KORVANE_UPNP_DEGRADED port=" + std::to_string(port) +
                    " result=" + std::string(upnp::outcome_name(outcome)));
  }
}

rt::Awaitable<void> run_port_mapping_task(UpnpMapping mapping, std::vector<std::uint16_t> ports,
                                          rt::watch::Receiver<bool> stop, std::shared_ptr<TaskClock> clock) {
  if (ports.empty()) co_return;
  const rt::IoContextRef where = co_await rt::current_executor;
  for (;;) {
    auto run = rt::spawn_blocking(where, [map = mapping.map, ports] { return map(ports); });
    auto outcomes = co_await run.join();
    report_mapping_run(mapping, outcomes ? *outcomes : upnp::PortOutcomes{});
    const auto renewal = clock->now() + kUpnpRenewal;
    auto woke = co_await rt::select_biased(stop.changed_branch(), clock->deadline_branch(renewal));
    if (woke.index() == 0 || stop.borrow_and_update()) break;
  }
  auto removal = rt::spawn_blocking(where, [unmap = mapping.unmap, ports] { unmap(ports); });
  (void)co_await removal.join();
}

rt::Awaitable<void> run_upnp_supervisor(UpnpMapping mapping, UpnpSettingsSource settings,
                                        os_signal::ShutdownWaiter shutdown, std::shared_ptr<TaskClock> clock) {
  const rt::IoContextRef where = co_await rt::current_executor;
  auto stopping = rt::spawn(where, wait_for_shutdown(shutdown));
  std::optional<MappingTaskHandle> running;
  std::optional<std::uint64_t> seen_revision;
  for (;;) {
    const std::uint64_t revision = settings.revision ? settings.revision() : 0;
    if (!seen_revision || *seen_revision != revision) {
      seen_revision = revision;
      auto current = co_await settings.read();
      // Unreadable settings leave the running task as it is.
      if (current) {
        auto desired = desired_upnp_ports(*current);
        const bool same = running ? (desired && *desired == running->ports) : !desired;
        if (!same) {
          if (running) co_await stop_port_mapping_task(std::move(*std::exchange(running, std::nullopt)));
          if (desired) {
            auto [stop, stop_receiver] = rt::watch::channel<bool>(false);
            auto task = rt::spawn(where, run_port_mapping_task(mapping, *desired, std::move(stop_receiver), clock));
            running.emplace(MappingTaskHandle{std::move(*desired), std::move(stop), std::move(task)});
          }
        }
      }
    }
    auto woke = co_await rt::select_biased(stopping.join_branch(),
                                           clock->deadline_branch(clock->now() + kUpnpSettingsPoll));
    if (woke.index() == 0) break;
  }
  if (running) co_await stop_port_mapping_task(std::move(*running));
}

}  // namespace korvane::runtime_bootstrap::periodic_tasks
