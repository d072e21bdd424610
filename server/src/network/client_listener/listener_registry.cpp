#include "network/client_listener/listener_registry.hpp"

#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "network/client_listener/endpoint_text.hpp"
#include "network/client_listener/listener_socket.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::open_nap_listener {
namespace {

using Duration = std::chrono::steady_clock::duration;

// Binds the endpoint and, with a context, starts its listener task.
RegistryEntry bind_entry(const ListenEndpoint& endpoint, const std::optional<ListenerContext>& context,
                         rt::IoContextRef where) {
  if (!context) {
    auto bound = open_listening_socket(endpoint);
    if (!bound) return FailedListener{std::string(kBindFailedErrorId)};
    return BoundListener{os_file::UniqueFd(*bound)};
  }
  auto bound = open_client_listening_socket(endpoint, accepted_socket_options(context->connection));
  if (!bound) return FailedListener{std::string(kBindFailedErrorId)};
  auto [stop_sender, stop_receiver] = rt::watch::channel<bool>(false);
  auto status = std::make_shared<ListenerStatusByte>(kStatusListening);
  ListenerTaskInputs inputs(std::move(bound->socket), endpoint, *context, stop_sender, std::move(stop_receiver),
                            status);
  inputs.options_inherited = bound->options_inherited;
  auto task = rt::spawn(where, run_client_listener(std::move(inputs)));
  return RunningListener{std::move(stop_sender), std::move(task), std::move(status)};
}

bool judged_failed(const RegistryEntry& entry) {
  if (std::holds_alternative<FailedListener>(entry)) return true;
  const auto* running = std::get_if<RunningListener>(&entry);
  return running != nullptr && running->status->load() != kStatusListening;
}

ListenerEntry status_of(const RegistryEntry& entry) {
  if (const auto* running = std::get_if<RunningListener>(&entry)) return ListenerRunning{running->status};
  if (const auto* failed = std::get_if<FailedListener>(&entry)) return ListenerFailed{failed->error_id};
  if (std::holds_alternative<StoppedListener>(entry)) return ListenerStopped{};
  return ListenerBound{};
}

// Copies the registry into the status table the status route reads.
void publish(const ListenerRegistryState& state, ListenerStatusTable* view) {
  if (view == nullptr) return;
  view->write([&](ListenerTable& table) {
    table.desired = state.desired.endpoints;
    table.entries.clear();
    for (const auto& [endpoint, entry] : state.entries) table.entries.emplace(endpoint, status_of(entry));
  });
}

void write_line(const std::optional<ListenerContext>& context, const std::string& line) {
  if (context && context->write_line) {
    context->write_line(line);
    return;
  }
  const std::string text = line + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

Duration grace_of(const ListenerRegistryState& state) { return state.runtime_context ? state.stop_grace : Duration{}; }

}  // namespace

rt::Awaitable<std::shared_ptr<ListenerRegistry>> start_client_listeners(ListenerPlan plan,
                                                                         std::optional<ListenerContext> context,
                                                                         Duration stop_grace, rt::IoContextRef where,
                                                                         std::shared_ptr<ListenerStatusTable> view) {
  auto registry = std::make_shared<ListenerRegistry>(where, std::move(view));
  auto state = co_await registry->state.lock();
  state->runtime_context = std::move(context);
  state->stop_grace = stop_grace;
  for (const ListenEndpoint& endpoint : plan.endpoints) {
    state->entries.insert_or_assign(endpoint, bind_entry(endpoint, state->runtime_context, where));
  }
  state->desired = std::move(plan);
  state->closed = false;
  publish(*state, registry->view.get());
  co_return registry;
}

rt::Awaitable<std::expected<void, ListenerBindFailure>> apply_listener_plan(ListenerRegistry& registry,
                                                                           ListenerPlan plan) {
  auto state = co_await registry.state.lock();
  if (state->closed) {
    state->desired = std::move(plan);
    publish(*state, registry.view.get());
    co_return std::expected<void, ListenerBindFailure>{};
  }
  const std::unordered_set<ListenEndpoint, ListenerEndpointHash> planned(plan.endpoints.begin(), plan.endpoints.end());
  const std::unordered_set<ListenEndpoint, ListenerEndpointHash> best_effort(plan.best_effort.begin(),
                                                                              plan.best_effort.end());
  std::vector<std::pair<ListenEndpoint, RegistryEntry>> created;
  for (const ListenEndpoint& endpoint : plan.endpoints) {
    if (state->entries.contains(endpoint)) continue;
    if (std::find_if(created.begin(), created.end(), [&](const auto& c) { return c.first == endpoint; }) !=
        created.end()) {
      continue;
    }
    RegistryEntry entry = bind_entry(endpoint, state->runtime_context, registry.where);
    if (judged_failed(entry)) {
      if (best_effort.contains(endpoint)) {
        write_line(state->runtime_context, fmt::format("KORVANE_OPENNAP_LISTENER_DEGRADED best-effort-bind endpoint={}",
                                                       format_socket_address(endpoint.address, endpoint.port)));
      } else {
        // Roll back: this call's listeners stop in creation order, the registry stays as it was.
        created.emplace_back(endpoint, std::move(entry));
        for (auto& [ignored, made] : created) co_await stop_listener(std::move(made), grace_of(*state));
        co_return std::unexpected(ListenerBindFailure{endpoint.address.family, endpoint});
      }
    }
    created.emplace_back(endpoint, std::move(entry));
  }
  std::vector<ListenEndpoint> dropped;
  for (const auto& [endpoint, entry] : state->entries) {
    if (!planned.contains(endpoint)) dropped.push_back(endpoint);
  }
  for (const ListenEndpoint& endpoint : dropped) {
    auto node = state->entries.extract(endpoint);
    co_await stop_listener(std::move(node.mapped()), grace_of(*state));
  }
  for (auto& [endpoint, entry] : created) state->entries.insert_or_assign(endpoint, std::move(entry));
  state->desired = std::move(plan);
  publish(*state, registry.view.get());
  co_return std::expected<void, ListenerBindFailure>{};
}

rt::Awaitable<void> stop_listener(RegistryEntry entry, Duration stop_grace) {
  auto* running = std::get_if<RunningListener>(&entry);
  if (running == nullptr || !running->task.valid()) co_return;
  if (running->stop.receiver_count() > 0) (void)running->stop.send(true);
  const auto deadline = rt::deadline_after(stop_grace);
  if (deadline) {
    auto ended = co_await rt::select_biased(running->task.join_branch(), rt::sleep_until_branch(*deadline));
    if (ended.index() == 0) co_return;
  } else {
    (void)co_await running->task.join();
    co_return;
  }
  running->task.abort();
  (void)co_await running->task.join();
}

rt::Awaitable<void> stop_all_listeners(ListenerRegistry& registry) {
  auto state = co_await registry.state.lock();
  state->closed = true;
  for (auto& [endpoint, entry] : state->entries) {
    auto* running = std::get_if<RunningListener>(&entry);
    if (running != nullptr && running->stop.receiver_count() > 0) (void)running->stop.send(true);
  }
  std::vector<ListenEndpoint> endpoints;
  for (const auto& [endpoint, entry] : state->entries) endpoints.push_back(endpoint);
  for (const ListenEndpoint& endpoint : endpoints) {
    RegistryEntry old = std::exchange(state->entries.at(endpoint), StoppedListener{});
    publish(*state, registry.view.get());
    co_await stop_listener(std::move(old), grace_of(*state));
  }
  publish(*state, registry.view.get());
}

}  // namespace korvane::open_nap_listener
