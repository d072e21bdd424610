#include "links/sessions/events/link_event_recording.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "ascii_case.hpp"

namespace korvane::server_link {
namespace {

// The refusals of a caller that has not authenticated: anyone can raise them.
bool is_unauthenticated_refusal(LinkTopologyEventKind kind) {
  using enum LinkTopologyEventKind;
  return kind == linkBadVersion || kind == linkInvalidHandle || kind == linkNotListed || kind == linkMaxServers;
}

// Notes that the window of `key` opened at `now`. The order keeps one entry per opening; when
// stale entries make it twice as long as the windows, it is built again from them.
void note_window_opened(LinkState& state, const std::pair<std::uint8_t, std::string>& key,
                        LinkClock::time_point now) {
  auto& order = state.refusal_notice_order;
  order.emplace_back(now, key);
  if (order.size() <= 2 * kRefusalNoticeWindows) return;
  order.clear();
  for (const auto& [held, window] : state.refusal_notices) order.emplace_back(window.delivered_at, held);
  std::ranges::sort(order, {}, [](const auto& entry) { return entry.first; });
}

// Drops every closed window, the oldest first, stopping at the first one still open.
void drop_closed_windows(LinkState& state, LinkClock::time_point now) {
  auto& order = state.refusal_notice_order;
  while (!order.empty() && now - order.front().first >= kRefusalNoticeInterval) {
    const auto found = state.refusal_notices.find(order.front().second);
    if (found != state.refusal_notices.end() && found->second.delivered_at == order.front().first) {
      state.refusal_notices.erase(found);
    }
    order.pop_front();
  }
}

// Whether the notice goes out now; when it does, the event carries how many were held back.
bool admit_refusal_notice(LinkState& state, LinkTopologyEvent& event, LinkClock::time_point now) {
  auto& windows = state.refusal_notices;
  auto key = std::make_pair(static_cast<std::uint8_t>(event.kind), event.ip);
  const auto found = windows.find(key);
  if (found != windows.end()) {
    if (now - found->second.delivered_at < kRefusalNoticeInterval) {
      ++found->second.suppressed;
      return false;
    }
    event.suppressed = std::exchange(found->second.suppressed, 0);
    found->second.delivered_at = now;
    note_window_opened(state, key, now);
    return true;
  }
  if (windows.size() >= kRefusalNoticeWindows) {
    drop_closed_windows(state, now);
    // Every window still open: so many addresses at once that their notices are dropped until
    // the oldest windows close.
    if (windows.size() >= kRefusalNoticeWindows) return false;
  }
  windows.emplace(key, RefusalNoticeWindow{.delivered_at = now, .suppressed = 0});
  note_window_opened(state, key, now);
  return true;
}

LinkCloseReason lost_server_reason(const LostServer& server, const LinkCloseReason& reason) {
  if (!server.parent) return reason;
  bool notify = false;
  switch (reason.kind) {
    case LinkCloseKind::Lost:
    case LinkCloseKind::Requested:
    case LinkCloseKind::OperatorDisconnect:
    case LinkCloseKind::RemoteDisconnect:
      notify = true;
      break;
    case LinkCloseKind::Shutdown:
    case LinkCloseKind::Quiet:
      notify = false;
      break;
    case LinkCloseKind::ParentLost:
      notify = reason.notify;
      break;
  }
  return LinkCloseReason{.kind = LinkCloseKind::ParentLost, .parent = *server.parent, .notify = notify};
}

}  // namespace

void record_link_event(LinkRuntime& runtime, LinkState& state, LinkTopologyEvent event, LinkClock::time_point now) {
  if (const auto status = link_host_status(event.kind)) {
    std::string host = encoding::ascii_lowercase(event.host);
    // Any caller can name any host in a hello: only the configured ones are kept.
    if (runtime.is_configured_host(host)) {
      state.link_status_by_host.insert_or_assign(
          std::move(host),
          LinkHostStatus{.status = *status,
                         .at = now,
                         .kind = event.kind,
                         .server_name = event.server_name,
                         .called = event.called,
                         .login_end = event.login_end,
                         .error_word = event.error_word});
    }
  }
  if (is_unauthenticated_refusal(event.kind) && !admit_refusal_notice(state, event, now)) return;
  if (const auto sink = runtime.notice_sink()) sink->publish_link_topology_notice(runtime.notice_locale(), event);
}

namespace {

rt::Awaitable<void> report_held_event(LinkRuntime& runtime, std::unique_ptr<LinkTopologyEvent> event) {
  auto state = co_await runtime.link_state().lock();
  record_link_event(runtime, *state, std::move(*event));
}

}  // namespace

// Not a coroutine: callers hand the event over as a braced temporary, which g++ 12 does not
// carry safely into a coroutine's frame; the frame gets it as an owned pointer instead.
rt::Awaitable<void> report_link_event(LinkRuntime& runtime, LinkTopologyEvent event) {
  return report_held_event(runtime, std::make_unique<LinkTopologyEvent>(std::move(event)));
}

std::vector<LostServer> lost_servers(std::span<const RemovedServer> removed) {
  std::vector<LostServer> lost;
  lost.reserve(removed.size());
  for (const RemovedServer& server : removed) lost.push_back(LostServer{server.host, server.reached_through});
  return lost;
}

void announce_lost_servers(LinkRuntime& runtime, std::span<const LostServer> lost, const LinkCloseReason& reason) {
  const auto sink = runtime.notice_sink();
  for (auto server = lost.rbegin(); server != lost.rend(); ++server) {
    const LinkCloseReason own = lost_server_reason(*server, reason);
    if (const auto kind = recently_closed_kind(own.kind)) runtime.recently_closed().record(server->name, *kind);
    if (sink) sink->publish_link_lost_notice(runtime.notice_locale(), server->name, own);
  }
}

void record_link_departures(LinkState& state, std::span<const RemovedServer> removed, const LinkEndReason& reason,
                            LinkClock::time_point now) {
  for (const RemovedServer& server : removed) {
    state.departures.push_back(
        LinkDeparture{.host = server.host, .reached_through = server.reached_through, .reason = reason, .at = now});
  }
  while (state.departures.size() > kLinkDepartureRecords) state.departures.pop_front();
}

}  // namespace korvane::server_link
