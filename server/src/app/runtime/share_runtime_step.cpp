#include "app/runtime/share_runtime_step.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>

#include "state/channels/list/channel_list_service.hpp"
#include "rt/runtime/blocking.hpp"
#include "app/runtime/share_temp/share_temp_root.hpp"
#include "state/session_registry/session_registry.hpp"
#include "commands/operator_notices/terminals/terminal_notices.hpp"
#include "links/propagation/link_push.hpp"
#include "shares/display/share_display.hpp"
#include "shares/filename_blocklist/filename_block_store.hpp"
#include "shares/repository/share_reads.hpp"
#include "shares/repository/share_repository.hpp"
#include "shares/runtime/share_runtime.hpp"

namespace korvane::runtime_bootstrap {

namespace {

using share_temp::ShareTempRoot;

// The held root out of the service's slot; none when it was never held.
std::optional<ShareTempRoot> take_held_share_root(const OpenNapService& service) {
  if (!service.share_temp_root) return std::nullopt;
  auto taken = service.share_temp_root->with(
      [](std::optional<ShareTempRoot>& slot) { return std::exchange(slot, std::nullopt); });
  return taken ? std::move(*taken) : std::nullopt;
}

void return_held_share_root(const OpenNapService& service, std::optional<ShareTempRoot> root) {
  if (!root || !service.share_temp_root) return;
  (void)service.share_temp_root->with([&](std::optional<ShareTempRoot>& slot) { slot = std::move(root); });
}

// The writer's caps, read from the live share limits cell before every batch.
std::function<share_writer::ShareLimits()> share_limits_source(
    std::shared_ptr<rt::Mutex<open_nap_settings::ShareLimits>> cell) {
  if (!cell) return {};
  return [cell] {
    auto limits = cell->copy_even_if_poisoned();
    return share_writer::ShareLimits{limits.per_user_cap, limits.server_total_cap};
  };
}

}  // namespace

rt::Awaitable<std::expected<ShareRuntimeStart, std::string>> start_share_runtime_step(
    std::shared_ptr<RuntimeStartState> state) {
  auto& service = state->service;
  auto root = take_held_share_root(service);
  if (!root) co_return std::unexpected(std::string("share-temp-io"));
  auto open = [path = root->database_path()] {
    return shares::open_share_repository(path, shares::share_schema_statements());
  };
  auto repository = co_await rt::run_blocking(std::move(open));
  if (!repository) {
    return_held_share_root(service, std::move(root));
    co_return std::unexpected(std::string(repository.error().error_id()));
  }

  shares::ShareRuntimeOptions options;
  options.limits = share_limits_source(state->share_limits);
  // A user's new share count also goes to the links, through the pusher that step 33 starts.
  auto [share_counts, share_count_changes] = rt::mpsc::unbounded<server_link::LinkPushMessage>();
  state->share_count_receiver = std::move(share_count_changes);
  if (service.session_registry && service.channel_list) {
    const auto& snapshot = state->settings.settings;
    options.hooks = share_display::make_share_display_hooks(share_display::ShareDisplaySources{
        service.session_registry, service.channel_list->registry, snapshot.max_payload,
        snapshot.protocol_locale == open_nap_settings::ProtocolLocale::en ? protocol_text::ProtocolLocale::En
                                                                            : protocol_text::ProtocolLocale::JaJp,
        [announcer = state->share_count_announcer, links = share_counts](std::string_view user_name) mutable {
          if (const auto guild = announcer->load()) guild->announce_user_share_count_to_guild(user_name);
          server_link::push_link_change(links, std::string(user_name));
        }});
  }
  const rt::IoContextRef where = co_await boost::asio::this_coro::executor;
  auto started = co_await shares::start_share_runtime(where, *repository, std::move(options));
  if (!started) {
    auto close = [stored = *repository] { shares::close_share_repository(stored); };
    co_await rt::run_blocking(std::move(close));
    return_held_share_root(service, std::move(root));
    co_return std::unexpected(std::string(started.error().error_id()));
  }
  auto runtime = std::move(*started);
  auto held = std::make_shared<std::optional<ShareTempRoot>>(std::move(root));
  runtime->keep_temp_root_release([held]() -> std::uint64_t {
    auto root = std::exchange(*held, std::nullopt);
    return root ? share_temp::release_share_temp_root(std::move(*root)) : 0;
  });
  if (service.session_registry) service.session_registry->install_share_count_provider(shares::share_counts_provider(*repository));
  co_return ShareRuntimeStart{runtime, runtime->storage_state()};
}

rt::Awaitable<std::expected<void, OpenNapRuntimeError>> install_share_services(std::shared_ptr<RuntimeStartState> state) {
  auto& service = state->service;
  const auto database = state->inputs.database;
  auto load = [database] { return filename_blocklist::load_filename_block_rules(database); };
  auto loaded = co_await rt::run_blocking(std::move(load));
  std::shared_ptr<filename_blocklist::FilenameBlockList> list;
  if (loaded) {
    list = std::make_shared<filename_blocklist::FilenameBlockList>(std::move(*loaded));
  } else {
    if (state->inputs.write_line) {
      state->inputs.write_line("KORVANE_FILENAME_BLOCKLIST_DEGRADED load error=" + loaded.error().display());
    }
    list = std::make_shared<filename_blocklist::FilenameBlockList>(filename_blocklist::new_filename_block_list(database));
  }
  list->set_enabled(state->settings.settings.filename_blocklist_enabled);
  service.context.filename_blocklist = std::move(list);
  service.context.share_runtime = service.share_runtime;
  co_return std::expected<void, OpenNapRuntimeError>{};
}

void bind_share_runtime(RuntimeBindings& bindings) {
  bindings.start.start_share_runtime = start_share_runtime_step;
  bindings.install_hooks.emplace(kShareServicesStep, install_share_services);
  bindings.shutdown.begin_share_shutdown = [](std::shared_ptr<shares::ShareRuntime> runtime) -> rt::Awaitable<void> {
    shares::begin_share_shutdown(*runtime);
    co_return;
  };
  bindings.shutdown.stop_share_writer =
      [](std::shared_ptr<shares::ShareRuntime> runtime) -> rt::Awaitable<std::optional<std::string>> {
    auto stopped = co_await shares::stop_share_writer(std::move(runtime));
    if (!stopped) co_return std::nullopt;
    co_return std::string(shares::share_error_id(*stopped));
  };
  bindings.shutdown.share_store_closer =
      [](std::shared_ptr<shares::ShareRuntime> runtime) -> rt::Awaitable<std::function<void()>> {
    co_return [runtime] { shares::close_share_runtime_storage(*runtime); };
  };
  bindings.shutdown.release_share_temp_root =
      [](std::shared_ptr<shares::ShareRuntime> runtime) -> rt::Awaitable<std::optional<std::uint64_t>> {
    auto release = runtime->take_temp_root_release();
    if (!release) co_return std::nullopt;
    auto released = co_await rt::run_blocking(std::move(*release));
    co_return released;
  };
}

}  // namespace korvane::runtime_bootstrap
