#include "links/sessions/frame_loop/server_removal.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <span>
#include <utility>

#include "ascii_case.hpp"
#include "cp932.hpp"
#include "links/sessions/events/link_event_recording.hpp"
#include "links/sessions/publication/link_publication.hpp"
#include "links/runtime/link_transitions.hpp"
#include "message_types.hpp"
#include "rt/runtime/blocking.hpp"
#include "unicode_fold.hpp"

namespace korvane::server_link {
namespace {

const DirectServerEntry* entry_of(const LinkServerDirectory& directory, const std::string& peer,
                                  LinkGeneration generation) {
  const auto entry = directory.direct_servers.find(peer);
  if (entry == directory.direct_servers.end() || entry->second.generation != generation) return nullptr;
  return &entry->second;
}

const std::vector<ServerAnnouncement>* via_of(const LinkServerDirectory& directory, const std::string& peer) {
  const auto via = directory.servers_via.find(peer);
  return via == directory.servers_via.end() ? nullptr : &via->second;
}

}  // namespace

std::optional<std::int32_t> resolve_removed_server(const LinkServerDirectory& directory, const std::string& peer,
                                                   LinkGeneration generation, std::string_view name) {
  const DirectServerEntry* entry = entry_of(directory, peer, generation);
  if (entry == nullptr) return std::nullopt;
  const ServerAnnouncement& own = entry->announcement;
  if (encoding::equal_ignoring_ascii_case(name, own.host) ||
      (!own.alias.empty() && encoding::equal_ignoring_ascii_case(name, own.alias))) {
    return own.link_id;
  }
  if (const auto* via = via_of(directory, peer)) {
    for (const ServerAnnouncement& server : *via) {
      if (link_entry_matches_name(name, server) != nullptr) return server.link_id;
    }
  }
  return std::nullopt;
}

bool peer_announces_link_id(const LinkServerDirectory& directory, const std::string& peer, LinkGeneration generation,
                            std::int32_t link_id) {
  const DirectServerEntry* entry = entry_of(directory, peer, generation);
  if (entry == nullptr) return false;
  if (entry->announcement.link_id == link_id) return true;
  const auto* via = via_of(directory, peer);
  return via != nullptr && std::ranges::any_of(*via, [&](const auto& server) { return server.link_id == link_id; });
}

const ServerAnnouncement* find_announcement_under_peer(const LinkServerDirectory& directory, const std::string& peer,
                                                       std::int32_t link_id) {
  if (const auto entry = directory.direct_servers.find(peer);
      entry != directory.direct_servers.end() && entry->second.announcement.link_id == link_id) {
    return &entry->second.announcement;
  }
  const auto* via = via_of(directory, peer);
  if (via == nullptr) return nullptr;
  const auto found = std::ranges::find(*via, link_id, &ServerAnnouncement::link_id);
  return found == via->end() ? nullptr : &*found;
}

std::optional<RemovedSubtree> remove_server_subtree(LinkServerDirectory& copy, const std::string& peer,
                                                    std::int32_t link_id) {
  const auto via = copy.servers_via.find(peer);
  if (via == copy.servers_via.end()) return std::nullopt;
  std::vector<ServerAnnouncement>& list = via->second;
  if (std::ranges::find(list, link_id, &ServerAnnouncement::link_id) == list.end()) return std::nullopt;
  std::set<std::int32_t> members{link_id};
  for (bool grew = true; grew;) {
    grew = false;
    for (const ServerAnnouncement& server : list) {
      if (members.contains(server.parent_link_id) && members.insert(server.link_id).second) grew = true;
    }
  }
  RemovedSubtree subtree;
  subtree.link_ids.push_back(link_id);
  for (const std::int32_t member : members) {
    if (member != link_id) subtree.link_ids.push_back(member);
  }
  // The records in list order, each with the server it was reached through.
  const std::vector<RemovedServer> records = collect_servers_via(copy, peer);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (members.contains(list[i].link_id)) subtree.removed.push_back(records[i]);
  }
  std::erase_if(list, [&](const ServerAnnouncement& server) { return members.contains(server.link_id); });
  copy.mark_changed();
  return subtree;
}

RouteDetach detach_peer_route(LinkState& state, const std::string& peer, LinkGeneration generation,
                              std::int32_t link_id) {
  constexpr RouteDetach kRefused{true, false};
  const auto session = state.sessions.find(peer);
  if (session == state.sessions.end() || session->second.generation != generation ||
      session->second.state != LinkSessionState::Synchronized) {
    return kRefused;
  }
  LinkTopology& topology = state.topology;
  const auto route = topology.server_name_by_link_id.find(link_id);
  if (route == topology.server_name_by_link_id.end() || route->second != peer) return kRefused;
  if (is_peers_own_link_id(topology, peer, link_id)) return RouteDetach{false, false};
  const auto routed = topology.link_ids_by_peer.find(peer);
  if (routed == topology.link_ids_by_peer.end() || !routed->second.contains(link_id)) return kRefused;
  topology.server_name_by_link_id.erase(route);
  routed->second.erase(link_id);
  if (const auto announced = topology.announced_ids_by_peer.find(peer); announced != topology.announced_ids_by_peer.end()) {
    announced->second.erase(link_id);
  }
  return RouteDetach{false, true};
}

namespace {

struct RemovalPlan {
  LinkEndReason reason;
  bool removes_peer = false;
  std::vector<std::int32_t> offline;  // the link ids whose users the hook drops
  std::vector<RemovedServer> removed;
};

// Under the set-up lock: the directory, topology and sessions changed and the other links told,
// all or nothing; none when the notice is refused.
rt::Awaitable<std::optional<RemovalPlan>> apply_removal(LiveLinkContext& context, const RemovalNotice& notice) {
  LinkRuntime& runtime = context.runtime;
  const bool disconnect = notice.frame.type == protocol::kLinkRemoteDisconnectType;
  auto directory = co_await runtime.directory().lock();
  RemovalPlan plan;
  if (disconnect) {
    if (!notice.reason_text ||
        !peer_announces_link_id(*directory, context.peer, context.generation, notice.subject_link_id)) {
      co_return std::nullopt;
    }
    plan.reason = LinkEndReason{LinkEndKind::RemoteDisconnect, *notice.reason_text};
  } else if (notice.reason_text && !encoding::trim_unicode_space(*notice.reason_text).empty()) {
    plan.reason = LinkEndReason{LinkEndKind::PeerWithdrawal, *notice.reason_text};
  } else {
    const ServerAnnouncement* withdrawing =
        find_announcement_under_peer(*directory, context.peer, notice.subject_link_id);
    plan.reason = LinkEndReason{LinkEndKind::PeerWithdrawal, withdrawing ? withdrawing->server_name : std::string()};
  }
  LinkServerDirectory copy = *directory;
  std::optional<RemovedSubtree> subtree = remove_server_subtree(copy, context.peer, notice.subject_link_id);

  auto state = co_await runtime.link_state().lock();
  if (is_peers_own_link_id(state->topology, context.peer, notice.subject_link_id)) {
    if (detach_peer_route(*state, context.peer, context.generation, notice.subject_link_id) != RouteDetach{}) {
      co_return std::nullopt;
    }
    plan.removes_peer = true;
    co_return plan;
  }
  if (!subtree) co_return std::nullopt;
  const LinkChangeItem item{.announcement = std::nullopt,
                            .message = notice.frame,
                            .subject_link_id = notice.subject_link_id,
                            .source_link_id = notice.route_link_id.value_or(notice.subject_link_id)};
  auto prepared = prepare_link_change(copy, *state, {context.peer}, std::span(&item, 1));
  if (!prepared) co_return std::nullopt;
  for (const std::int32_t id : subtree->link_ids) {
    if (detach_peer_route(*state, context.peer, context.generation, id) != RouteDetach{false, true}) {
      co_return std::nullopt;
    }
  }
  if (!commit_pending_topology_entries(*state, prepared->pending_entries)) co_return std::nullopt;
  *directory = std::move(copy);
  record_link_departures(*state, subtree->removed, plan.reason);
  deliver_link_fanout(std::move(prepared->fanout));
  plan.offline = std::move(subtree->link_ids);
  plan.removed = std::move(subtree->removed);
  co_return plan;
}

}  // namespace

rt::Awaitable<RemovalResult> remove_remote_server(LiveLinkContext context, RemovalNotice notice) {
  LinkRuntime& runtime = context.runtime;
  std::optional<RemovalPlan> plan;
  {
    auto setup = co_await runtime.setup_lock().lock();
    plan = co_await apply_removal(context, notice);
    if (plan && !plan->removes_peer) {
      announce_lost_servers(runtime, lost_servers(plan->removed), link_close_reason(plan->reason));
      std::shared_ptr<LinkSyncHook> hook = runtime.sync_hook();
      for (const std::int32_t id : plan->offline) {
        co_await rt::run_in_place([&] { hook->drop_offline_server_users(id, context.generation); });
      }
    }
  }
  if (!plan) co_return RemovalResult::Refused;
  if (!plan->removes_peer) co_return RemovalResult::Accepted;
  // The withdrawal takes its own locks; the link ends whatever it reports.
  std::optional<LinkFrame> ready;
  if (notice.frame.type == protocol::kLinkRemoteDisconnectType) ready = notice.frame;
  std::string peer = context.peer;
  LinkEndReason reason = std::move(plan->reason);
  const std::optional<std::int32_t> source = notice.route_link_id;
  (void)co_await withdraw_link(runtime, std::move(peer), context.generation, std::move(reason), std::move(ready),
                               source);
  co_return RemovalResult::PeerRemoved;
}

namespace {

LinkFrameOutcome outcome_of(RemovalResult result) {
  // The change's own fan-out has told every other link, so the received notice goes no further.
  return result == RemovalResult::Accepted ? LinkFrameOutcome::Consume : LinkFrameOutcome::Terminate;
}

}  // namespace

rt::Awaitable<LinkFrameOutcome> handle_remote_disconnect(LiveLinkContext context, const LinkFrame& frame,
                                                         LinkFrameTag tag) {
  if (!tag.broadcast) co_return LinkFrameOutcome::Terminate;
  auto gone = encoding::decode_cp932_text(std::string_view(frame.payload.data(), frame.payload.size()));
  if (!gone || gone->empty()) co_return LinkFrameOutcome::Terminate;
  std::optional<std::int32_t> subject;
  std::string peer_host;
  {
    auto directory = co_await context.runtime.directory().lock();
    subject = resolve_removed_server(*directory, context.peer, context.generation, *gone);
    if (const auto entry = directory->direct_servers.find(context.peer);
        entry != directory->direct_servers.end() && entry->second.generation == context.generation) {
      peer_host = entry->second.announcement.host;
    }
  }
  // A server this peer does not reach is none of this server's business: passed on unchanged.
  if (!subject) co_return LinkFrameOutcome::Forward;
  RemovalNotice notice{.reason_text = "Handler_SrvRemoteDisconnect from " + peer_host,
                       .route_link_id = tag.link_id,
                       .frame = frame,
                       .subject_link_id = *subject};
  const RemovalResult result = co_await remove_remote_server(context, std::move(notice));
  co_return outcome_of(result);
}

rt::Awaitable<LinkFrameOutcome> handle_server_withdrawal(LiveLinkContext context, const LinkFrame& frame,
                                                         LinkFrameTag tag) {
  if (!tag.broadcast) co_return LinkFrameOutcome::Terminate;
  std::optional<std::string> reason;
  if (auto text = encoding::decode_cp932_text(std::string_view(frame.payload.data(), frame.payload.size()))) {
    reason = std::move(*text);
  }
  RemovalNotice notice{.reason_text = std::move(reason),
                       .route_link_id = std::nullopt,
                       .frame = frame,
                       .subject_link_id = tag.link_id};
  const RemovalResult result = co_await remove_remote_server(context, std::move(notice));
  co_return outcome_of(result);
}

}  // namespace korvane::server_link
