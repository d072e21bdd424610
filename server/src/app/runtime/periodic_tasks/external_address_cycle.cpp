#include "app/runtime/periodic_tasks/external_address_cycle.hpp"

#include <unistd.h>

#include <memory>
#include <string>

#include "network/client_listener/listener_endpoints.hpp"
#include "network/dynvale_link/update/external_ipv6_check.hpp"
#include "network/dynvale_link/update/link_transport.hpp"
#include "rt/runtime/blocking.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "state/observability/operation_log/operation_events.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {
namespace {

constexpr std::string_view kUpnpEvent = "local2global.external_address_upnp";

void write_cycle_line(std::string line) {
  line.push_back('\n');
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

rt::Awaitable<void> run_external_address_pass(const ExternalAddressCycle& cycle) {
  if (cycle.check.external && cycle.sender) {
    const rt::IoContextRef where = co_await rt::current_executor;
    auto pass = [state = cycle.check.external, sender = cycle.sender, database = cycle.check.database,
                 local = cycle.check.local] {
      // Offline, the address echo is not asked and the IPv6 check sees no route.
      const bool offline = dynvale_update::dynvale_offline_requested();
      external_address::UpnpAdoption adoption;
      if (!offline) adoption = external_address::refresh_external_address(*state, *sender);
      // The external IPv6 address, only when the listener addresses could be read.
      if (!local) return adoption;
      auto loaded = open_nap_settings::load_open_nap_settings(database);
      if (!loaded) return adoption;
      const auto addresses =
          open_nap_listener::distinct_listener_addresses(loaded->settings.endpoints, loaded->settings.listen_ipv6);
      std::unique_ptr<dynvale_client::DynvaleTransport> transport;
      if (offline) {
        transport = std::make_unique<dynvale_update::OfflineDynvaleTransport>();
      } else {
        transport = std::make_unique<dynvale_client::HttpsDynvaleTransport>(sender, std::cerr);
      }
      dynvale_update::check_external_ipv6(*local, addresses, *transport, external_address::dynvale_ipv6_base(),
                                          std::cerr);
      return adoption;
    };
    auto detection = rt::spawn_blocking(where, std::move(pass));
    auto outcome = co_await detection.join();
    if (!outcome) {
      write_cycle_line("KORVANE_EXTERNAL_ADDRESS_DEGRADED join error=" + outcome.error().message());
    } else if (outcome->adopted && outcome->address && cycle.operation_store) {
      const operation_log::ExternalAddressUpnp event{external_address::ipv4_text(*outcome->address)};
      const auto& log = cycle.operation_store->log();
      if (!log || operation_log::record_operation_event(*log, event) != operation_log::kRecorded) {
        operation_log::write_degraded_line(kUpnpEvent);
      }
    }
  }
  auto checked = co_await cycle.check.run();
  if (checked) (void)cycle.check.record(*checked);
}

rt::Awaitable<void> run_external_address_cycle_on(ExternalAddressCycle cycle, std::shared_ptr<TaskClock> clock) {
  co_await clock->sleep(kExternalAddressFirstDelay);
  for (;;) {
    co_await run_external_address_pass(cycle);
    co_await clock->sleep(kExternalAddressPause);
  }
}

rt::Awaitable<void> run_external_address_cycle(server_name_check::ServerNameCheckService check,
                                               std::shared_ptr<operation_log::OperationStoreHandle> operation_store) {
  ExternalAddressCycle cycle{std::move(check), std::make_shared<outgoing_http::CurlHttpSender>(),
                             std::move(operation_store)};
  co_await run_external_address_cycle_on(std::move(cycle), steady_task_clock());
}

}  // namespace korvane::runtime_bootstrap::periodic_tasks
