#include "app/runtime/auxiliary_listeners.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/os_signal/shutdown_request.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "network/client_listener/listener_endpoints.hpp"
#include "network/client_listener/listener_plan.hpp"
#include "network/client_listener/listener_shared_context.hpp"
#include "network/extended_report/report_rows.hpp"
#include "network/extended_report/report_service.hpp"
#include "network/meta_port/meta_port.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"
#include "shares/repository/share_reads.hpp"
#include "shares/runtime/share_runtime.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::runtime_bootstrap {
namespace {

constexpr std::uint64_t kLargestLoad = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr auto kListenerSetStopLimit = std::chrono::seconds(5);
// How often the supervisor looks at the settings in force for a changed plan.
constexpr auto kSettingsLookInterval = std::chrono::seconds(2);

void write_auxiliary_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  // One write, so that the line never interleaves with another thread's.
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

// The session capacity kept by the listeners' connection limit (0 before they start).
std::uint64_t session_capacity_of(const SessionRuntimeContext& context) {
  const auto& shared = context.listener_context;
  if (!shared || !shared->connection_limit_current) return 0;
  std::lock_guard lock{shared->connection_limit_current->mutex};
  return shared->connection_limit_current->limit;
}

extended_report::ReportRowSources report_row_sources(const SessionRuntimeContext& context) {
  extended_report::ReportRowSources sources;
  sources.users_online = [registry = context.session_registry]() -> std::optional<std::int64_t> {
    if (!registry) return std::nullopt;
    auto users = registry->count_distinct_online_users();
    if (!users) return std::nullopt;
    return static_cast<std::int64_t>(std::min(*users, kLargestLoad));
  };
  sources.session_capacity = [context] { return session_capacity_of(context); };
  if (auto share_runtime = context.share_runtime) {
    sources.share_totals = [share_runtime]() -> rt::Awaitable<std::optional<extended_report::ShareTotals>> {
      auto job = [share_runtime] { return shares::read_link_sync_totals(share_runtime->repository()); };
      auto read = co_await rt::run_blocking(std::move(job));
      if (!read) co_return std::nullopt;
      co_return extended_report::ShareTotals{static_cast<std::int64_t>(std::min(read->files, kLargestLoad)),
                                             read->bytes};
    };
  }
  sources.console_nickname = [cell = context.cells.console_username] {
    return cell ? live_settings::read_console_nick(*cell) : std::string();
  };
  // No server link runs here yet: the report lists this server alone.
  return sources;
}

// The settings record a save last put in force; the start's record without one.
std::shared_ptr<const open_nap_settings::OpenNapSettings> settings_in_force(const SessionRuntimeContext& context) {
  if (context.full_settings) {
    if (auto current = context.full_settings->current()) return current;
  }
  return context.settings;
}

// Stops a set that is being replaced; a stop request arriving meanwhile also signals the other
// running set at once, and the stop still waits for this one.
rt::Awaitable<void> stop_while_watching(ListenerSet old, std::optional<ListenerSet>& other,
                                        rt::watch::Receiver<bool>& stop) {
  const rt::IoContextRef where = co_await boost::asio::this_coro::executor;
  auto stopping = rt::spawn(where, stop_listener_set(std::move(old)));
  auto first = co_await rt::select_biased(stop.changed_branch(), stopping.join_branch());
  if (first.index() == 1) co_return;
  if (other && other->signal_stop) other->signal_stop();
  (void)co_await stopping.join();
}

}  // namespace

std::optional<MetaPortPlan> plan_meta_ports(const open_nap_settings::OpenNapSettings& settings,
                                            const server_link_persistence::ServerLinkSettings& links) {
  if (!links.redirect_enabled) return std::nullopt;
  const auto client_plan = open_nap_listener::build_listener_plan(settings, open_nap_listener::ListenerPlan{}, {});
  std::vector<std::uint16_t> client_ports;
  for (const auto& endpoint : client_plan.endpoints) client_ports.push_back(endpoint.port);
  auto [served, open] = open_nap_listener::split_ports_by_membership(links.meta_ports, client_ports);
  if (open.empty()) return std::nullopt;
  MetaPortPlan plan;
  plan.addresses = open_nap_listener::distinct_listener_addresses(settings.endpoints, settings.listen_ipv6);
  plan.ports = std::move(open);
  plan.already_served = std::move(served);
  plan.server_name = settings.server_fqdn;
  plan.client_port = settings.endpoints.empty() ? 0 : settings.endpoints.front().port;
  return plan;
}

meta_port::LocalLoad read_meta_port_counts(const SessionRuntimeContext& context) {
  meta_port::LocalLoad load;
  if (context.session_registry) {
    load.current = std::min(context.session_registry->indexed_session_count().value_or(0), kLargestLoad);
  }
  load.limit = std::min(session_capacity_of(context), kLargestLoad);
  return load;
}

ListenerSet start_meta_ports(rt::IoContextRef where, const SessionRuntimeContext& context, const MetaPortPlan& plan,
                             const std::function<void(std::string_view)>& write_line) {
  for (const std::uint16_t port : plan.already_served) {
    const std::string line = fmt::format("{}{}", kMetaPortAlreadyServedPrefix, port);
    if (write_line) {
      write_line(line);
    } else {
      write_auxiliary_line(line);
    }
  }
  auto services = std::make_shared<meta_port::MetaPortServices>();
  services->redirect_candidates = []() -> rt::Awaitable<std::vector<meta_port::RedirectCandidate>> {
    co_return std::vector<meta_port::RedirectCandidate>{};
  };
  services->local_load = [context] { return read_meta_port_counts(context); };
  services->resolve = meta_port::resolve_host_addresses;
  auto [stop, stop_receiver] = rt::watch::channel<bool>(false);
  ListenerSet set;
  set.tasks = meta_port::start_meta_ports(where, plan.addresses, plan.ports, services,
                                          meta_port::MetaAdvertised{plan.server_name, plan.client_port},
                                          std::move(stop_receiver));
  set.signal_stop = [sender = std::make_shared<rt::watch::Sender<bool>>(std::move(stop))] { (void)sender->send(true); };
  return set;
}

ListenerSet start_extended_report(rt::IoContextRef where, const SessionRuntimeContext& context,
                                  extended_report::ExtendedReportPlan plan) {
  auto provider = extended_report::make_report_row_provider(plan, report_row_sources(context));
  extended_report::ExtendedReportHandle handle = extended_report::start_extended_report(where, std::move(plan), provider);
  ListenerSet set;
  set.tasks = std::move(handle.listeners);
  set.signal_stop = [stop = std::make_shared<os_signal::ShutdownSetter>(std::move(handle.stop))] {
    (void)stop->request();
  };
  return set;
}

rt::Awaitable<void> stop_listener_set(ListenerSet set) {
  if (set.signal_stop) set.signal_stop();
  const auto deadline = rt::Clock::now() + kListenerSetStopLimit;
  for (auto& task : set.tasks) {
    if (!task.valid()) continue;
    auto first = co_await rt::select_biased(task.join_branch(), rt::sleep_until_branch(deadline));
    if (first.index() == 0) continue;
    task.abort();
    (void)co_await task.join();
  }
}

rt::Awaitable<void> run_auxiliary_listeners(SessionRuntimeContext context, SessionAdmission admission,
                                            std::shared_ptr<server_link::LinkRuntime> links,
                                            rt::watch::Receiver<bool> stop) {
  (void)admission;  // the session capacity is read from the listeners' connection limit
  (void)links;      // no linked redirect target is offered yet
  if (!context.settings) co_return;
  const server_link_persistence::ServerLinkSettings link_settings =
      context.server_link_settings ? *context.server_link_settings : server_link_persistence::ServerLinkSettings{};
  const rt::IoContextRef where = co_await boost::asio::this_coro::executor;

  std::optional<ListenerSet> report;
  std::optional<extended_report::ExtendedReportPlan> report_plan;
  std::optional<ListenerSet> meta;
  std::optional<MetaPortPlan> meta_plan;
  for (;;) {
    if (stop.borrow_and_update()) break;
    const auto settings = settings_in_force(context);
    // A plan equal to the running one leaves its listeners and their connections alone.
    if (auto next = extended_report::plan_extended_report(*settings); next != report_plan) {
      if (report) co_await stop_while_watching(std::move(*std::exchange(report, std::nullopt)), meta, stop);
      report_plan.reset();
      if (!stop.borrow_and_update() && next) {
        report = start_extended_report(where, context, *next);
        report_plan = std::move(next);
      }
    }
    if (auto next = plan_meta_ports(*settings, link_settings); next != meta_plan) {
      if (meta) co_await stop_while_watching(std::move(*std::exchange(meta, std::nullopt)), report, stop);
      meta_plan.reset();
      if (!stop.borrow_and_update() && next) {
        meta = start_meta_ports(where, context, *next, {});
        meta_plan = std::move(next);
      }
    }
    if (stop.borrow_and_update()) break;
    auto woke = co_await rt::select_biased(stop.changed_branch(), rt::sleep_branch(kSettingsLookInterval));
    if (woke.index() == 0 && !std::get<0>(woke)) break;  // the stop's sender is gone
  }
  // Both sets learn of the stop first; then each is awaited within its own limit.
  if (report && report->signal_stop) report->signal_stop();
  if (meta && meta->signal_stop) meta->signal_stop();
  if (report) co_await stop_listener_set(std::move(*report));
  if (meta) co_await stop_listener_set(std::move(*meta));
}

}  // namespace korvane::runtime_bootstrap
