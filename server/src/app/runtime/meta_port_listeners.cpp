#include "app/runtime/meta_port_listeners.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "network/meta_port/meta_port.hpp"
#include "network/client_listener/listener_endpoints.hpp"
#include "network/client_listener/listener_shared_context.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::runtime_bootstrap {

namespace {

constexpr std::uint16_t kDefaultAdvertisedClientPort = 8888;
constexpr std::uint64_t kLargestMetaLoad = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

void write_meta_start_line(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

rt::Awaitable<void> run_meta_port_listeners(SessionRuntimeContext context, SessionAdmission admission,
                                            std::shared_ptr<server_link::LinkRuntime> links,
                                            rt::watch::Receiver<bool> stop) {
  (void)admission;
  (void)links;
  if (!context.settings) co_return;
  const open_nap_settings::OpenNapSettings& settings = *context.settings;
  const auto effective = open_nap_listener::effective_listener_endpoints(settings.endpoints, settings.listen_ipv6);
  const auto addresses = open_nap_listener::distinct_listener_addresses(settings.endpoints, settings.listen_ipv6);
  std::vector<std::uint16_t> configured{8875};
  if (context.server_link_settings) configured = context.server_link_settings->meta_ports;
  std::vector<std::uint16_t> ports;
  for (const std::uint16_t port : configured) {
    const bool served = std::any_of(effective.begin(), effective.end(),
                                    [port](const open_nap_settings::ListenerEndpoint& e) { return e.port == port; });
    if (served) {
      write_meta_start_line(fmt::format("KORVANE_META_PORT_DEGRADED error_id=port-already-served port={}", port));
      continue;
    }
    ports.push_back(port);
  }

  auto services = std::make_shared<meta_port::MetaPortServices>();
  // No redirect source is wired in yet: the answer always points to this server.
  services->redirect_candidates = []() -> rt::Awaitable<std::vector<meta_port::RedirectCandidate>> {
    co_return std::vector<meta_port::RedirectCandidate>{};
  };
  services->local_load = [registry = context.session_registry, shared = context.listener_context] {
    meta_port::LocalLoad load;
    if (registry) load.current = std::min(registry->indexed_session_count().value_or(0), kLargestMetaLoad);
    if (shared) {
      std::lock_guard lock{shared->connection_limit_current->mutex};
      load.limit = std::min(shared->connection_limit_current->limit, kLargestMetaLoad);
    }
    return load;
  };
  services->resolve = meta_port::resolve_host_addresses;
  const meta_port::MetaAdvertised advertised{settings.server_fqdn,
                                             effective.empty() ? kDefaultAdvertisedClientPort : effective.front().port};
  auto tasks = meta_port::start_meta_ports(co_await boost::asio::this_coro::executor, addresses, ports, services,
                                           advertised, std::move(stop));
  for (auto& task : tasks) (void)co_await task.join();
}

}  // namespace korvane::runtime_bootstrap
