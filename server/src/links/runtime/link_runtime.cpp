#include "links/runtime/link_runtime.hpp"

#include <limits>

#include "ascii_case.hpp"
#include <set>
#include <utility>

namespace korvane::server_link {
namespace {

std::set<std::string> configured_hosts(const std::vector<server_link_persistence::LinkTarget>& links) {
  std::set<std::string> hosts;
  for (const auto& link : links) hosts.insert(link.hostname);
  return hosts;
}

}  // namespace

LinkIdentity::LinkIdentity(std::string software, std::string network_build, std::string extra,
                           std::uint16_t link_id, LinkServerNameReader server_name)
    : software_(std::move(software)),
      network_build_(std::move(network_build)),
      extra_(std::move(extra)),
      link_id_(link_id),
      server_name_(std::move(server_name)) {}

server_link_transport::LinkIdentityTexts LinkIdentity::texts() const {
  std::string name = server_name_ ? server_name_() : std::string();
  return server_link_transport::LinkIdentityTexts{software_, network_build_, std::move(name), extra_, link_id_};
}

LinkRuntime::LinkRuntime(LinkRuntimeParts parts) : LinkRuntime(std::move(parts), rt::mpsc::unbounded<LinkCleanupRequest>()) {}

LinkRuntime::LinkRuntime(LinkRuntimeParts parts, std::pair<LinkCleanupSender, LinkCleanupReceiver> cleanup)
    : identity_(std::move(parts.identity)),
      configured_(configured_link_table(parts.configured_links)),
      credentials_(std::move(parts.credentials)),
      database_(std::move(parts.database)),
      notice_locale_(parts.notice_locale),
      sync_source_(parts.sync_source ? std::move(parts.sync_source) : new_unavailable_link_sync_source()),
      event_handler_(std::move(parts.event_handler)),
      challenge_source_(std::move(parts.challenge_source)),
      listener_context_(std::move(parts.listener_context)),
      byte_counters_(std::move(parts.byte_counters)),
      peer_synchronized_(std::move(parts.peer_synchronized)),
      cleanup_sender_(std::move(cleanup.first)),
      cleanup_receiver_(std::move(cleanup.second)),
      recently_closed_(configured_hosts(parts.configured_links)),
      directory_(new_link_server_directory()),
      link_state_(std::make_shared<rt::AsyncMutex<LinkState>>(
          LinkState{std::move(parts.topology), {}, {}, parts.max_frame_length})) {
  install_sync_hook(std::move(parts.sync_hook));
}

void LinkRuntime::install_sync_hook(std::shared_ptr<LinkSyncHook> hook) {
  sync_hook_.store(hook ? std::move(hook) : new_inert_link_sync_hook());
}

std::optional<LinkCleanupReceiver> LinkRuntime::take_cleanup_receiver() {
  return cleanup_receiver_.with([](std::optional<LinkCleanupReceiver>& held) { return std::exchange(held, std::nullopt); })
      .value_or(std::nullopt);
}

void LinkRuntime::begin_larger_caller(const std::string& link_name) {
  (void)larger_callers_.with([&](auto& callers) { ++callers[link_name]; });
}

void LinkRuntime::end_larger_caller(const std::string& link_name) {
  (void)larger_callers_.with([&](auto& callers) {
    const auto found = callers.find(link_name);
    if (found != callers.end() && --found->second == 0) callers.erase(found);
  });
}

bool LinkRuntime::has_larger_caller(const std::string& link_name) const {
  return larger_callers_.with([&](const auto& callers) { return callers.contains(link_name); })
      .value_or(false);
}

LinkRuntime::ConfiguredLinkTable LinkRuntime::configured_link_table(
    std::vector<server_link_persistence::LinkTarget> links) {
  ConfiguredLinkTable table{std::move(links), {}};
  for (const auto& link : table.links) table.hosts.insert(encoding::ascii_lowercase(link.hostname));
  return table;
}

std::vector<server_link_persistence::LinkTarget> LinkRuntime::configured_links() const {
  return configured_.with([](const ConfiguredLinkTable& table) { return table.links; })
      .value_or(std::vector<server_link_persistence::LinkTarget>{});
}

void LinkRuntime::replace_configured_links(std::vector<server_link_persistence::LinkTarget> links) {
  ConfiguredLinkTable next = configured_link_table(std::move(links));
  (void)configured_.with([&next](ConfiguredLinkTable& table) { std::swap(table, next); });
}

bool LinkRuntime::is_configured_host(std::string_view lowered_host) const {
  return configured_.with([&](const ConfiguredLinkTable& table) { return table.hosts.contains(lowered_host); })
      .value_or(false);
}

LinkGeneration LinkRuntime::next_generation() {
  const LinkGeneration next = next_generation_.fetch_add(1, std::memory_order_relaxed) + 1;
  return next == 0 ? std::numeric_limits<LinkGeneration>::max() : next;
}

std::shared_ptr<LinkEventHandler> LinkRuntime::event_handler() const {
  if (!event_handler_) return nullptr;
  return event_handler_->with([](std::shared_ptr<LinkEventHandler>& handler) { return handler; }).value_or(nullptr);
}

std::optional<std::uint16_t> LinkRuntime::draw_challenge() const {
  return challenge_source_ ? challenge_source_() : std::nullopt;
}

LinkSessionStart with_session_shared_handle(LinkSessionStart start, std::shared_ptr<LinkRuntime> runtime) {
  start.runtime = std::move(runtime);
  return start;
}

rt::Awaitable<std::uint8_t> query_link_session_dialect_locked(LinkRuntime& runtime, std::int32_t link_id,
                                                              LinkGeneration generation) {
  auto state = co_await runtime.link_state().lock();
  co_return query_link_session_dialect(*state, link_id, generation);
}

rt::Awaitable<bool> send_frame_on_link_route_locked(LinkRuntime& runtime, std::int32_t link_id,
                                                    LinkGeneration generation, std::uint32_t source_link_id,
                                                    LinkFrame frame) {
  auto state = co_await runtime.link_state().lock();
  co_return send_frame_on_link_route(*state, link_id, generation, source_link_id, std::move(frame));
}

rt::Awaitable<bool> link_is_busy_locked(LinkRuntime& runtime, std::int32_t link_id) {
  auto state = co_await runtime.link_state().lock();
  co_return link_is_busy(*state, link_id);
}

rt::Awaitable<std::optional<LockedLinkBroadcast>> prepare_link_broadcast_locked(LinkRuntime& runtime,
                                                                                std::uint32_t origin_link_id,
                                                                                LinkFrame frame) {
  auto state = co_await runtime.link_state().lock();
  LockedLinkBroadcast broadcast;
  for (const auto& [link_id, peer] : state->topology.server_name_by_link_id) {
    const auto session = state->sessions.find(peer);
    if (session != state->sessions.end() && session->second.state == LinkSessionState::Synchronized) {
      broadcast.synchronized_links.emplace(link_id, session->second.generation);
    }
  }
  auto deliveries = prepare_link_broadcast(*state, origin_link_id, std::move(frame));
  if (!deliveries) co_return std::nullopt;
  broadcast.deliveries = std::move(*deliveries);
  co_return broadcast;
}

}  // namespace korvane::server_link
