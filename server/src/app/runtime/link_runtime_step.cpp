#include "app/runtime/link_runtime_step.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/runtime/link_sync_views/registry_link_views.hpp"
#include "app/runtime/runtime_start.hpp"
#include "guild/link_bridge/guild_link_presentations.hpp"
#include "links/runtime/link_runtime_assembly.hpp"
#include "links/sync/store_link_sync_source.hpp"
#include "network/client_session/session/consent_notice.hpp"
#include "settings/control/full_settings_record.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "shares/filename_blocklist/filename_block_store.hpp"
#include "state/context/link_start_settling.hpp"
#include "state/observability/counters/activity_counters.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::runtime_bootstrap {
namespace {

// How long after the start a join waits at most for the links' first state: a dialled link
// forms within a few seconds; a peer that dials in later finds the join already made.
constexpr std::chrono::seconds kLinkStartSettlingBound{10};

// The running filename block list as the initial synchronisation of an accepted link reads it:
// its switch and rules as they are when the snapshot is built, not as they were at start-up.
server_link::FilenameBlocksReader filename_blocks_reader(
    const std::shared_ptr<filename_blocklist::FilenameBlockList>& list) {
  if (!list) return {};
  return [list]() -> std::optional<server_link::FilenameBlocksReading> {
    auto rules = filename_blocklist::snapshot_filename_block_rules(*list);
    if (!rules) return std::nullopt;
    return server_link::FilenameBlocksReading{list->enabled(), std::move(rules->texts)};
  };
}

// The initial-synchronisation source over the running registries the start has made so far.
std::shared_ptr<server_link::LinkSyncSource> link_sync_source(const RuntimeStartState& start) {
  const SessionRuntimeContext& context = start.service.context;
  const open_nap_settings::OpenNapSettings& settings = start.settings.settings;
  server_link::LinkSyncSourceHandles handles{.database = start.inputs.database};
  handles.sessions = session_registry_link_view(context.session_registry);
  handles.remote = remote_directory_link_view(context.remote_users);
  if (start.service.channel_list) handles.channels = channel_registry_link_view(start.service.channel_list->registry);
  handles.shares = share_runtime_link_view(start.service.share_runtime);
  handles.share_epoch = share_epoch_of(start.service.share_runtime);
  handles.filename_blocks = filename_blocks_reader(context.filename_blocklist);
  handles.consent = login_consent_link_view(context.consent.store,
                                            open_nap_session::consent_store_settings(context.consent.settings));
  if (context.session_registry) {
    handles.user_ownership = context.session_registry->login_ownership_lock();
    handles.capacity = [registry = std::weak_ptr(context.session_registry)] {
      const auto held = registry.lock();
      return held ? held->users_capacity().value_or(0) : 0;
    };
  }
  if (const auto& presented = start.service.guild_presentations) handles.guild = presented->handle(presented);
  const auto names_of = [](const open_nap_settings::OpenNapSettings& saved) {
    return std::pair(saved.server_fqdn, saved.display_name.empty() ? saved.server_fqdn : saved.display_name);
  };
  std::tie(handles.settings.first_text, handles.settings.second_text) = names_of(settings);
  // A name saved while running is the one the next link's initial state announces.
  handles.current_names = [full = start.service.context.full_settings,
                           names_of]() -> std::optional<std::pair<std::string, std::string>> {
    const auto current = full ? full->current() : nullptr;
    if (!current) return std::nullopt;
    return names_of(*current);
  };
  if (!handles.sessions || !handles.remote || !handles.channels) return nullptr;
  return std::make_shared<server_link::StoreLinkSyncSource>(std::move(handles));
}

}  // namespace

server_link_transport::LinkLogSink link_log_sink(const RuntimeStartState& start) {
  return [write = start.inputs.write_line](std::string_view line) {
    if (!write) {
      std::fwrite(line.data(), 1, line.size(), stderr);
      return;
    }
    if (line.ends_with('\n')) line.remove_suffix(1);
    write(line);
  };
}

rt::Awaitable<std::expected<void, OpenNapRuntimeError>> assemble_link_runtime_step(
    std::shared_ptr<RuntimeStartState> start) {
  if (!start->link_settings) co_return std::expected<void, OpenNapRuntimeError>{};
  const open_nap_settings::OpenNapSettings& settings = start->settings.settings;
  server_link::LinkTopologyInputs inputs{.database = start->inputs.database};
  inputs.server_fqdn = settings.server_fqdn;
  if (!settings.endpoints.empty()) inputs.client_port = settings.endpoints.front().port;
  // Read per message from the record each settings save replaces.
  inputs.server_name = [names = open_nap_settings::SavedServerName(start->service.context.full_settings,
                                                                      settings.server_fqdn)] { return names.name(); };
  inputs.max_payload = settings.max_payload;
  inputs.notice_locale = open_nap_settings::to_catalog_locale(settings.protocol_locale);
  start->service.guild_presentations = std::make_shared<guild::GuildLinkPresentations>();
  inputs.sync_source = link_sync_source(*start);
  inputs.event_handler = start->service.context.link_handlers[0];
  inputs.listener_context = start->listener_context;
  // Link connections count into the byte totals of client connections, which the metric
  // history's byte figures are made from.
  const auto& activity = start->service.context.activity;
  inputs.byte_counters = {observability::shared_minute_counter(activity, observability::Activity::ReceivedBytes),
                          observability::shared_minute_counter(activity, observability::Activity::TransmittedBytes)};
  inputs.log = link_log_sink(*start);
  // For a few seconds after the start, a join that would create a channel waits for the
  // configured links to bring their peers' channels first (a server that was away would otherwise
  // make a channel the network holds afresh, and pass that on).
  const std::shared_ptr<LinkStartSettling> settling = start->service.context.link_start;
  if (settling) {
    inputs.peer_synchronized = [settling](std::string_view link_name) { settling->note_synchronized(link_name); };
  }
  auto assemble = [inputs = std::move(inputs)] { return server_link::server_link_topology(inputs); };
  auto assembled = co_await rt::run_blocking(std::move(assemble));
  if (settling) {
    std::vector<std::string> awaited;
    for (const auto& link : assembled.configured_links) awaited.push_back(link.endpoint);
    settling->await_links(awaited, LinkStartSettling::Clock::now() + kLinkStartSettlingBound);
  }
  start->link_runtime = std::move(assembled.runtime);
  std::weak_ptr<server_link::LinkRuntime> installed = start->link_runtime;
  (void)start->service.context.link_runtime->with(
      [&](std::weak_ptr<server_link::LinkRuntime>& held) { held = std::move(installed); });
  co_return std::expected<void, OpenNapRuntimeError>{};
}

}  // namespace korvane::runtime_bootstrap
