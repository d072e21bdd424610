#include "links/sessions/frame_loop/live_server_messages.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "ascii_case.hpp"
#include "links/runtime/link_topology.hpp"
#include "links/runtime/link_transitions.hpp"
#include "links/sessions/commit/initial_state_commit.hpp"
#include "links/sessions/commit/server_directory_updates.hpp"
#include "links/sessions/events/link_event_recording.hpp"
#include "links/sessions/frame_loop/server_removal.hpp"
#include "links/sessions/publication/link_publication.hpp"
#include "links/transport/link_server_messages.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;

bool holds_link_id(const std::vector<ServerAnnouncement>& list, std::int32_t link_id) {
  return std::ranges::any_of(list, [&](const ServerAnnouncement& held) { return held.link_id == link_id; });
}

}  // namespace

std::uint8_t classify_server_announcement(const LinkServerDirectory& directory, const std::string& peer,
                                          const ServerAnnouncement& announcement) {
  const auto entry = directory.direct_servers.find(peer);
  if (entry == directory.direct_servers.end()) return kAnnouncementWithoutPeer;
  const auto via = directory.servers_via.find(peer);
  const bool parent_known = announcement.parent_link_id == entry->second.announcement.link_id ||
                            (via != directory.servers_via.end() && holds_link_id(via->second, announcement.parent_link_id));
  if (!parent_known) return kAnnouncementUnknownParent;
  for (const auto& [name, list] : directory.servers_via) {
    if (holds_link_id(list, announcement.link_id)) return kAnnouncementDuplicateHandle;
  }
  return kAnnouncementAcceptable;
}

std::optional<AnnouncedViaPeer> announce_server_via_peer(LinkServerDirectory& copy, const std::string& peer,
                                                         const ServerAnnouncement& announcement) {
  if (classify_server_announcement(copy, peer, announcement) != kAnnouncementAcceptable) return std::nullopt;
  AnnouncedViaPeer result;
  const auto direct = std::ranges::find_if(copy.direct_servers, [&](const auto& held) {
    return held.second.announcement.host == announcement.host && held.second.announcement.link_id == announcement.link_id;
  });
  if (direct != copy.direct_servers.end()) {
    // The name is copied out first: the removal erases the entry that holds it.
    result.replaced = direct->first;
    result.removed = remove_server_from_directory(copy, *result.replaced);
  }
  copy.servers_via[peer].push_back(announcement);
  copy.mark_changed();
  return result;
}

bool add_server_via_peer(LinkTopology& topology, const std::string& peer, std::int32_t link_id,
                         const std::string& server_name) {
  if (!topology.claimed_peer_names.contains(peer) || topology.server_name_by_link_id.contains(link_id)) return false;
  topology.server_name_by_link_id.emplace(link_id, peer);
  topology.link_ids_by_peer[peer].insert(link_id);
  topology.announced_ids_by_peer[peer].insert(link_id);
  topology.names_by_peer[peer].insert(server_name);
  return true;
}

namespace {

bool session_is_synchronized(const LinkState& state, const std::string& peer, LinkGeneration generation) {
  const auto found = state.sessions.find(peer);
  return found != state.sessions.end() && found->second.generation == generation &&
         found->second.state == LinkSessionState::Synchronized;
}

// The refusal of an announcement as its operator notice, recorded under the link-state lock.
std::optional<LinkTopologyEvent> refusal_event(std::uint8_t refusal, const ServerAnnouncement& announcement) {
  if (refusal == kAnnouncementUnknownParent) {
    return LinkTopologyEvent{.kind = LinkTopologyEventKind::linkInvalidParent, .host = announcement.host,
                             .parent_handle = announcement.parent_link_id};
  }
  if (refusal == kAnnouncementDuplicateHandle) {
    return LinkTopologyEvent{.kind = LinkTopologyEventKind::linkDuplicateHandle, .host = announcement.host};
  }
  return std::nullopt;
}

// The server behind the peer, taken in; the generation of the direct link it displaced, 0 when
// none; none when the link must end.
rt::Awaitable<std::optional<LinkGeneration>> take_announcement(LiveLinkContext& context, const LinkFrame& frame,
                                                               const LinkFrameTag& tag,
                                                               const ServerAnnouncement& announcement) {
  LinkRuntime& runtime = context.runtime;
  auto setup = co_await runtime.setup_lock().lock();
  auto directory = co_await runtime.directory().lock();
  LinkServerDirectory copy = *directory;
  auto announced = announce_server_via_peer(copy, context.peer, announcement);
  auto state = co_await runtime.link_state().lock();
  if (!announced) {
    if (auto event = refusal_event(classify_server_announcement(copy, context.peer, announcement), announcement)) {
      record_link_event(runtime, *state, std::move(*event));
    }
    co_return std::nullopt;
  }
  const LinkChangeItem item{.announcement = announcement,
                            .message = frame,
                            .subject_link_id = announcement.link_id,
                            .source_link_id = tag.link_id};
  auto prepared = prepare_link_change(copy, *state, {context.peer}, std::span(&item, 1));
  if (!prepared) co_return std::nullopt;
  if (!session_is_synchronized(*state, context.peer, context.generation)) co_return std::nullopt;

  LinkState scratch;
  scratch.topology = state->topology;
  if (announced->replaced) {
    const std::string& replaced = *announced->replaced;
    std::erase_if(scratch.topology.server_name_by_link_id, [&](const auto& route) { return route.second == replaced; });
    forget_link_server(scratch, replaced);
    forget_link_server_id(scratch, replaced);
    forget_link_server_names(scratch, replaced);
  }
  if (!add_server_via_peer(scratch.topology, context.peer, announcement.link_id, announcement.server_name)) {
    co_return std::nullopt;
  }
  std::vector<LinkControlItem> displaced;
  if (announced->replaced) {
    const auto rival = state->sessions.find(*announced->replaced);
    if (rival != state->sessions.end() && rival->second.state != LinkSessionState::Displaced) {
      const LinkGeneration rival_generation = rival->second.generation;
      const auto control = rival->second.control;
      LinkControlWriteGuard guard = co_await control->write();
      displaced.push_back(LinkControlItem{*announced->replaced, std::move(guard), rival_generation});
    }
  }
  const LinkGeneration displaced_generation = displaced.empty() ? 0 : displaced.front().generation;
  state->topology = std::move(scratch.topology);
  if (!displaced.empty() && !disconnect_link_sessions(*state, std::move(displaced))) co_return std::nullopt;
  if (!commit_pending_topology_entries(*state, prepared->pending_entries)) co_return std::nullopt;

  *directory = std::move(copy);
  record_link_departures(*state, announced->removed, LinkEndReason{LinkEndKind::Superseded, {}});
  if (const ServerAnnouncement* parent =
          find_announcement_under_peer(*directory, context.peer, announcement.parent_link_id)) {
    record_link_event(runtime, *state,
                      LinkTopologyEvent{.kind = LinkTopologyEventKind::linkThrough, .host = announcement.host,
                                        .parent_host = parent->host});
  }
  deliver_link_fanout(std::move(prepared->fanout));
  co_return displaced_generation;
}

}  // namespace

rt::Awaitable<LinkFrameOutcome> handle_live_server_announcement(LiveLinkContext context, const LinkFrame& frame,
                                                                LinkFrameTag tag) {
  auto announcement = transport::decode_server_announcement(frame, transport::kLinkTextCp932);
  if (!announcement || announcement->host.empty() || !tag.broadcast) co_return LinkFrameOutcome::Terminate;
  const std::optional<LinkGeneration> displaced = co_await take_announcement(context, frame, tag, *announcement);
  if (!displaced) co_return LinkFrameOutcome::Terminate;
  std::shared_ptr<LinkSyncHook> hook = context.runtime.sync_hook();
  if (*displaced != 0) {
    // The displaced link's users go once no link lock is held.
    const LinkGeneration generation = *displaced;
    co_await rt::run_in_place([&] { hook->drop_link_users(generation); });
  }
  // The server joins the ones local users see remote users on (whois, kick notices), under this
  // link; the topology already holds it, so a failure here is only logged.
  if (!hook->record_announced_server(context.generation, *announcement)) {
    log_line(context, "KORVANE_SERVER_LINK_DEGRADED announced-server-projection\n");
  }
  co_return LinkFrameOutcome::Forward;
}

namespace {

// Whether the alias is the peer's own: it comes from the peer's link id and names the peer.
bool names_the_peer(const LinkServerDirectory& directory, const std::string& peer, std::int32_t link_id,
                    std::string_view server_name) {
  const auto entry = directory.direct_servers.find(peer);
  if (entry == directory.direct_servers.end() || entry->second.announcement.link_id != link_id) return false;
  const ServerAnnouncement& own = entry->second.announcement;
  return encoding::equal_ignoring_ascii_case(server_name, own.host) ||
         encoding::equal_ignoring_ascii_case(server_name, own.server_name);
}

// Applied to the directory and the hook's projection, all or nothing; whether the alias is the
// peer's own (for its configured row); none when the link must end.
rt::Awaitable<std::optional<bool>> take_alias(LiveLinkContext& context, const LinkFrameTag& tag,
                                              const transport::ServerAliasRecord& alias) {
  LinkRuntime& runtime = context.runtime;
  auto setup = co_await runtime.setup_lock().lock();
  auto directory = co_await runtime.directory().lock();
  LinkServerDirectory copy = *directory;
  const bool own = names_the_peer(copy, context.peer, tag.link_id, alias.server_name);
  if (!apply_server_alias(copy, context.peer, context.generation, tag.link_id, alias.alias, alias.alias_flag ? 1 : 0)) {
    co_return std::nullopt;
  }
  std::shared_ptr<LinkSyncHook> hook = runtime.sync_hook();
  if (!hook->project_server_alias(tag.link_id, context.generation, alias)) co_return std::nullopt;
  *directory = std::move(copy);
  co_return own;
}

}  // namespace

rt::Awaitable<LinkFrameOutcome> handle_live_server_alias(LiveLinkContext context, const LinkFrame& frame,
                                                         LinkFrameTag tag) {
  auto alias = transport::decode_server_alias(frame, transport::kLinkTextCp932);
  if (!alias || !tag.broadcast) co_return LinkFrameOutcome::Terminate;
  const std::optional<bool> own = co_await take_alias(context, tag, *alias);
  if (!own) co_return LinkFrameOutcome::Terminate;
  // Kept for the configured row only after it was applied, and only the peer's own.
  if (*own) {
    std::string text = alias->alias;
    co_await store_configured_peer_alias(context.runtime, context.peer, std::move(text));
  }
  co_return LinkFrameOutcome::Forward;
}

}  // namespace korvane::server_link
