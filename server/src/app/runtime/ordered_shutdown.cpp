#include "app/runtime/ordered_shutdown.hpp"

#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <string>
#include <utility>
#include <vector>

#include "commands/login/auth_service/login_auth_service.hpp"
#include "guild/service/guild_runtime_handle.hpp"
#include "links/sessions/supervisor/configured_links.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/deadline.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::runtime_bootstrap {
namespace {

using Clock = std::chrono::steady_clock;

void write_line(const ShutdownOptions& options, std::string_view line) {
  if (options.write_line) {
    options.write_line(line);
    return;
  }
  std::string text(line);
  text.push_back('\n');
  // One write, so that the line never interleaves with another thread's.
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

// Waits for the task until the deadline (none: without a limit); a task still running then is
// aborted and awaited. The outcome is not reported.
rt::Awaitable<void> join_by(rt::JoinHandle<void>& task, std::optional<Clock::time_point> deadline) {
  if (!task.valid()) co_return;
  if (deadline) {
    auto first = co_await rt::select_biased(task.join_branch(), rt::sleep_until_branch(*deadline));
    if (first.index() == 0) co_return;
    task.abort();
  }
  (void)co_await task.join();
}

// A blocking slot run on the pool; its value, or the task error's text.
template <class F>
rt::Awaitable<std::expected<std::invoke_result_t<F&>, std::string>> on_pool(F job) {
  auto where = co_await boost::asio::this_coro::executor;
  auto task = rt::spawn_blocking(where, std::move(job));
  auto outcome = co_await task.join();
  if (!outcome) co_return std::unexpected(outcome.error().message());
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    co_return std::expected<void, std::string>{};
  } else {
    co_return std::move(*outcome);
  }
}

rt::Awaitable<void> stop_server_links(std::shared_ptr<rt::AsyncMutex<ServerLinkState>> link_state) {
  std::vector<LinkEntry> connected;
  std::optional<std::uint64_t> limit_ms;
  {
    auto guard = co_await link_state->lock();
    guard->shutting_down = true;
    limit_ms = guard->shutdown_limit_ms;
    for (auto& slot : guard->links) {
      std::optional<LinkEntry> entry = std::exchange(slot, std::nullopt);
      if (!entry || entry->state != LinkConnectionState::Connected) continue;  // dropped at once
      (void)entry->stop.send(true);
      connected.push_back(std::move(*entry));
    }
  }
  for (auto& entry : connected) {
    const auto limit = std::chrono::duration<std::uint64_t, std::milli>(limit_ms.value_or(0));
    co_await join_by(entry.task, rt::deadline_after(limit));
  }
}

}  // namespace

rt::Awaitable<void> signal_runtime_shutdown(OpenNapService service, ShutdownOptions options) {
  // The guild's tasks see the stop before the runtime ends them, so its peers close with "shutdown".
  if (service.guild) service.guild->service()->raise_stop();
  if (service.links_shutdown) (void)service.links_shutdown->send(true);
  if (service.connections_shutdown) (void)service.connections_shutdown->send(true);
  if (service.link_state) {
    auto guard = co_await service.link_state->lock();
    guard->shutting_down = true;
    for (auto& entry : guard->links) {
      if (entry && entry->state == LinkConnectionState::Connected) (void)entry->stop.send(true);
    }
  }
  if (service.share_runtime && options.bindings.begin_share_shutdown) {
    co_await options.bindings.begin_share_shutdown(service.share_runtime);
  }
}

rt::Awaitable<std::optional<std::string>> shutdown_server_runtime(OpenNapService service, ShutdownOptions options) {
  const ShutdownBindings& bind = options.bindings;
  co_await signal_runtime_shutdown(service, options);

  // The client connections end first, so that no session outlives the services it uses.
  if (service.client_listeners && bind.stop_client_listeners) {
    co_await bind.stop_client_listeners(service.client_listeners);
  }

  if (service.link_notice && bind.notify_linked_servers) {
    auto error = co_await bind.notify_linked_servers(service.link_notice);
    if (error) write_line(options, "KORVANE_SHUTDOWN_DEGRADED link-notify error=" + *error);
  }

  if (service.linked_servers) {
    co_await server_link::stop_configured_links(*service.linked_servers, options.configured_links_limit);
  }

  if (service.auxiliary_stop) (void)service.auxiliary_stop->send(true);

  if (service.link_state) co_await stop_server_links(service.link_state);

  std::optional<std::string> outcome;
  if (service.session_registry && bind.shutdown_session_registry) {
    auto job = [registry = service.session_registry, save = bind.shutdown_session_registry] { return save(registry); };
    auto saved = co_await on_pool(std::move(job));
    if (!saved) {
      write_line(options, "KORVANE_SHUTDOWN_DEGRADED cleanup-worker-join error=" + saved.error());
      outcome = std::string(kTransferTotalsNotPersisted);
    } else {
      outcome = std::move(*saved);
    }
    if (outcome) write_line(options, "KORVANE_SHUTDOWN_DEGRADED transfer-totals-save error=" + *outcome);
  }

  // The logins' client-software counts still waiting to be gathered into a write.
  if (service.context.login_auth) {
    auto job = [auth = service.context.login_auth] { login_auth::write_pending_client_software_logins(*auth); };
    (void)co_await on_pool(std::move(job));
  }

  if (service.auxiliary_slot) {
    auto guard = co_await service.auxiliary_slot->lock();
    if (auto task = std::exchange(*guard, std::nullopt); task && task->valid()) {
      auto ended = co_await task->join();
      if (!ended) write_line(options, "KORVANE_SHUTDOWN_DEGRADED auxiliary-listener-join error=" + ended.error().message());
    }
  }

  if (service.share_runtime) {
    if (bind.stop_share_writer) {
      auto error = co_await bind.stop_share_writer(service.share_runtime);
      if (error) write_line(options, "KORVANE_SHARE_RUNTIME_WORKER_FAILED error_id=" + *error);
    }
    if (bind.share_store_closer) {
      auto close = co_await bind.share_store_closer(service.share_runtime);
      if (close) {
        auto closed = co_await on_pool(std::move(close));
        if (!closed) write_line(options, "KORVANE_SHUTDOWN_DEGRADED share-store-close error=" + closed.error());
      }
    }
  }

  if (service.operation_store && bind.close_operation_store) {
    auto job = [store = service.operation_store, close = bind.close_operation_store] { close(store); };
    auto closed = co_await on_pool(std::move(job));
    if (!closed) write_line(options, "KORVANE_SHUTDOWN_DEGRADED operation-store-close error=" + closed.error());
  }

  std::optional<std::uint64_t> temp_warnings;
  if (service.share_runtime && bind.release_share_temp_root) {
    temp_warnings = co_await bind.release_share_temp_root(service.share_runtime);
  } else if (service.share_temp_root) {
    // The root held for a share runtime that never ran.
    auto release = [held = service.share_temp_root]() -> std::optional<std::uint64_t> {
      auto root = held->with([](std::optional<share_temp::ShareTempRoot>& slot) { return std::exchange(slot, std::nullopt); });
      if (!root || !*root) return std::nullopt;
      return share_temp::release_share_temp_root(std::move(**root));
    };
    auto released = co_await on_pool(std::move(release));
    if (released) temp_warnings = *released;
  }
  if (temp_warnings && *temp_warnings != 0) {
    write_line(options, "KORVANE_SHARE_TEMP_CLEANUP_WARNING warning_count=" + std::to_string(*temp_warnings));
  }

  // Always a blocking task, done at once without a writer.
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(login_timeout_duration(service.login_timeout));
  auto flush = [sender = service.channel_log.sender, limit] { return channel_log::flush_channel_log(sender, limit); };
  auto flushed = co_await on_pool(std::move(flush));
  if (!flushed) {
    write_line(options, "KORVANE_SHUTDOWN_DEGRADED channel-log-flush error=" + flushed.error());
  } else if (!*flushed) {
    write_line(options, "KORVANE_SHUTDOWN_DEGRADED channel-log-flush timed-out");
  }
  co_return outcome;
}

}  // namespace korvane::runtime_bootstrap
