#include "app/runtime/configured_links_step.hpp"

#include <atomic>
#include <string>
#include <utility>

#include "app/runtime/link_runtime_step.hpp"
#include "app/runtime/runtime_start.hpp"
#include "links/persistence/linked_server_repository.hpp"
#include "links/sessions/outbound/configured_link_operations.hpp"
#include "links/sessions/outbound/link_starts.hpp"
#include "links/sessions/supervisor/configured_links.hpp"
#include "links/sessions/supervisor/runtime_link_operations.hpp"
#include "rt/tasks/io_context_ref.hpp"

namespace korvane::runtime_bootstrap {
namespace {

// Made outside the coroutine: braced temporaries holding functions are not kept in its frame.
server_link::LinkedServerDirectoryParts configured_link_parts(const RuntimeStartState& start, rt::IoContextRef where) {
  const open_nap_settings::OpenNapSettings& settings = start.settings.settings;
  const open_nap_settings::LoginTimeout timeout = start.service.login_timeout;
  const std::uint64_t timeout_ms = timeout.seconds * 1000 + timeout.nanoseconds / 1'000'000;

  server_link::LinkRedialContext redial;
  redial.links = server_link::runtime_link_operations(
      server_link::link_layer_operation_parts(start.link_runtime, link_log_sink(start)));
  redial.endpoint.fqdn = settings.server_fqdn;
  if (!settings.endpoints.empty()) redial.endpoint.port = settings.endpoints.front().port;
  redial.link_time_limit_ms = std::make_shared<std::atomic<std::uint64_t>>(timeout_ms);

  return server_link::LinkedServerDirectoryParts{
      .load = server_link::stored_linked_servers(
          server_link_persistence::LinkedServerRepository{start.inputs.database, nullptr}),
      .redial = std::move(redial),
      .where = where,
      .log = [sink = link_log_sink(start)](std::string_view line) {
        std::string text(line);
        text.push_back('\n');
        sink(text);
      }};
}

// What a link an operator starts (not the redial loop) begins from: the same advertised name,
// port and handshake limit as the redial loop's, ended by the links' shutdown signal.
std::shared_ptr<const server_link::OutboundLinkContext> requested_link_context(const RuntimeStartState& start) {
  if (!start.service.links_shutdown) return nullptr;
  const open_nap_settings::OpenNapSettings& settings = start.settings.settings;
  const open_nap_settings::LoginTimeout timeout = start.service.login_timeout;
  server_link::OutboundLinkContext context{.own_name = settings.server_fqdn,
                                           .own_port = 0,
                                           .stop = start.service.links_shutdown->subscribe(),
                                           .handshake_timeout = std::chrono::milliseconds(
                                               timeout.seconds * 1000 + timeout.nanoseconds / 1'000'000),
                                           .log = link_log_sink(start)};
  if (!settings.endpoints.empty()) context.own_port = settings.endpoints.front().port;
  return std::make_shared<const server_link::OutboundLinkContext>(std::move(context));
}

}  // namespace

rt::Awaitable<std::expected<void, OpenNapRuntimeError>> start_configured_links_step(
    std::shared_ptr<RuntimeStartState> start) {
  if (!start->link_runtime) co_return std::expected<void, OpenNapRuntimeError>{};
  start->link_runtime->install_outbound_context(requested_link_context(*start));
  const rt::IoContextRef where(co_await rt::current_executor);
  server_link::LinkedServerDirectoryParts parts = configured_link_parts(*start, where);
  // The rows the link runtime was assembled from, read once at its step: a configuration that did
  // not load was reported there and leaves no task running; the admin API's changes start more.
  const server_link::LinkRuntime& links = *start->link_runtime;
  std::vector<server_link::LinkedServerConfiguration> configured =
      server_link::linked_server_configurations(links.configured_links(), links.credentials().get());
  auto directory = co_await server_link::new_linked_server_directory(std::move(parts), std::move(configured));
  start->service.linked_servers = std::move(directory);
  co_return std::expected<void, OpenNapRuntimeError>{};
}

}  // namespace korvane::runtime_bootstrap
