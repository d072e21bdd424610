#include "links/sessions/publication/link_publication.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "cp932.hpp"
#include "links/runtime/link_event_handler.hpp"
#include "links/sessions/events/link_event_recording.hpp"
#include "message_types.hpp"
#include "messages/links/link_envelope.hpp"

namespace korvane::server_link {
namespace {

bool is_topology_message(std::uint16_t type) {
  return type == protocol::kLinkRemoteDisconnectType || type == protocol::kLinkServerAnnouncementType ||
         type == kLinkServerWithdrawalType;
}

bool holds_link_id(const ServerAnnouncement& announcement, std::int32_t link_id) {
  return announcement.link_id == link_id;
}

// The removal message of a withdrawal and its source: the caller's, else an 8004 of the peer's
// host from this server.
std::optional<std::pair<LinkFrame, std::int32_t>> removal_message(const LinkRuntime& runtime,
                                                                   const ServerAnnouncement& peer,
                                                                   std::optional<LinkFrame> ready,
                                                                   std::optional<std::int32_t> ready_source) {
  if (ready) return std::make_pair(std::move(*ready), ready_source.value_or(peer.link_id));
  if (!runtime.identity()) return std::nullopt;
  auto host = encoding::encode_cp932_text(peer.host);
  if (!host || host->empty()) return std::nullopt;
  return std::make_pair(LinkFrame{protocol::kLinkRemoteDisconnectType, protocol::Bytes::copy_of(*host)},
                        runtime.own_link_id());
}

// Where the link-sync hook (its users of the ended link dropped) and the link-event handler (the
// servers that left) are told of a completed withdrawal, once they are installed. Called under
// the link set-up lock, after the directory and link-state locks are released.
rt::Awaitable<void> notify_link_withdrawn(LinkRuntime& runtime, LinkGeneration generation,
                                          std::vector<std::pair<std::int32_t, LinkGeneration>>) {
  // The user deliveries' router: the browses answered through the link end.
  if (const auto router = runtime.user_message_router()) {
    auto telling = router->link_withdrawn(generation);
    co_await std::move(telling);
  }
}

}  // namespace

std::optional<std::vector<RemovedServer>> record_direct_server(LinkServerDirectory& copy, const std::string& link_name,
                                                               LinkGeneration generation,
                                                               const ServerAnnouncement& announcement) {
  const std::int32_t link_id = announcement.link_id;
  for (const auto& [name, entry] : copy.direct_servers) {
    if (name != link_name && holds_link_id(entry.announcement, link_id)) return std::nullopt;
  }
  for (const auto& [name, announcements] : copy.servers_via) {
    if (name == link_name) continue;
    if (std::ranges::any_of(announcements, [&](const auto& held) { return holds_link_id(held, link_id); })) {
      return std::nullopt;
    }
  }
  std::vector<RemovedServer> removed = collect_servers_via(copy, link_name);
  copy.servers_via.erase(link_name);
  DirectServerEntry entry{announcement, generation};
  if (const auto replaced = copy.direct_servers.find(link_name); replaced != copy.direct_servers.end()) {
    removed.insert(removed.begin(), RemovedServer{replaced->second.announcement.host, std::nullopt});
    replaced->second = std::move(entry);
  } else {
    copy.direct_servers.emplace(link_name, std::move(entry));
  }
  copy.mark_changed();
  return removed;
}

std::optional<std::vector<PendingTopologyTarget>> prepare_pending_topology_entries(
    LinkState& state, std::span<const std::string> peers, std::span<const LinkChangeItem> items,
    std::uint64_t max_frame_length) {
  std::vector<PendingTopologyTarget> targets;
  for (const std::string& peer : peers) {
    const auto found = state.sessions.find(peer);
    if (found == state.sessions.end()) continue;
    const LinkSession& session = found->second;
    if (session.state != LinkSessionState::AwaitingCommit || !session.outbound) continue;
    PendingTopologyTarget target{.peer_name = peer, .entries = {}, .generation = session.generation};
    for (const LinkChangeItem& item : items) {
      if (!is_topology_message(item.message.type)) return std::nullopt;
      auto envelope = protocol::encode_link_routed_message(item.source_link_id, item.message,
                                                           static_cast<std::size_t>(max_frame_length));
      if (!envelope) return std::nullopt;
      const auto key = static_cast<std::uint32_t>(item.subject_link_id);
      const auto event_id = static_cast<std::uint32_t>(item.source_link_id);
      const auto made = std::ranges::find(target.entries, key, &PendingTopologyEntry::entry_key);
      if (made != target.entries.end()) {
        made->event_frame = item.message;
        made->delivery_frame = std::move(*envelope);
        made->event_id = event_id;
        continue;
      }
      const bool held = std::ranges::any_of(session.pending_topology,
                                            [&](const PendingTopologyEntry& entry) { return entry.entry_key == key; });
      target.entries.push_back(PendingTopologyEntry{
          .event_frame = item.message,
          .delivery_frame = std::move(*envelope),
          .delivery_queue = held ? std::nullopt : std::optional<LinkOutboundSender>(*session.outbound),
          .entry_key = key,
          .event_id = event_id,
      });
    }
    targets.push_back(std::move(target));
  }
  return targets;
}

std::optional<PreparedLinkChange> prepare_link_change(LinkServerDirectory& copy, LinkState& state,
                                                      const std::vector<std::string>& excluded,
                                                      std::span<const LinkChangeItem> items) {
  std::vector<std::string> waiting;
  for (const auto& [name, session] : state.sessions) {
    if (session.state != LinkSessionState::AwaitingCommit) continue;
    if (std::ranges::find(excluded, name) != excluded.end()) continue;
    waiting.push_back(name);
  }
  for (const LinkChangeItem& item : items) {
    const bool recorded =
        item.announcement
            ? record_announcement_for_peers(copy, waiting, item.source_link_id, *item.announcement)
            : record_message_for_peers(copy, waiting, item.source_link_id, item.subject_link_id, item.message);
    if (!recorded) return std::nullopt;
  }
  auto entries = prepare_pending_topology_entries(state, waiting, items, state.max_frame_length);
  if (!entries) return std::nullopt;
  // The synchronized links take each change in a broadcast envelope from its source, as they
  // take every topology message once their own state is committed.
  std::vector<LinkFrame> messages;
  messages.reserve(items.size());
  for (const LinkChangeItem& item : items) {
    auto envelope = protocol::encode_link_routed_message(item.source_link_id, item.message,
                                                         static_cast<std::size_t>(state.max_frame_length));
    if (!envelope) return std::nullopt;
    messages.push_back(std::move(*envelope));
  }
  auto fanout = prepare_link_fanout(state, std::move(messages), excluded);
  if (!fanout) return std::nullopt;
  PreparedLinkChange prepared{.pending_entries = std::move(*entries), .fanout = std::move(*fanout)};
  if (prepared.pending_entries->empty()) prepared.pending_entries.reset();
  return prepared;
}

void deliver_link_fanout(LinkFanout fanout, LinkClock::time_point now) {
  for (auto& [generation, sender] : fanout.targets) {
    for (const LinkFrame& frame : fanout.frames) {
      (void)sender.send(LinkOutboundMessage{.kind = LinkOutboundKind::Frame,
                                            .reply = std::nullopt,
                                            .enqueued_at = now,
                                            .frame = frame,
                                            .generation = generation});
    }
  }
}

rt::Awaitable<bool> publish_link(LinkRuntime& runtime, ServerAnnouncement announcement, std::string link_name,
                                 LinkGeneration generation, std::int32_t source_link_id) {
  auto directory = co_await runtime.directory().lock();
  LinkServerDirectory copy = *directory;
  auto removed = record_direct_server(copy, link_name, generation, announcement);
  if (!removed) co_return false;

  auto state = co_await runtime.link_state().lock();
  const auto found = state->sessions.find(link_name);
  if (found == state->sessions.end() || found->second.generation != generation ||
      found->second.state != LinkSessionState::InitialSync) {
    co_return false;
  }
  const auto control = found->second.control;
  auto guard = co_await control->write();
  auto message = server_link_transport::encode_server_announcement(announcement, server_link_transport::kLinkTextCp932);
  if (!message) co_return false;
  const LinkChangeItem item{.announcement = announcement,
                            .message = std::move(*message),
                            .subject_link_id = announcement.link_id,
                            .source_link_id = source_link_id};
  auto prepared = prepare_link_change(copy, *state, {link_name}, std::span(&item, 1));
  if (!prepared) co_return false;
  if (!mark_session_awaiting_commit(*state, LinkControlItem{link_name, std::move(guard), generation})) co_return false;
  if (!commit_pending_topology_entries(*state, prepared->pending_entries)) co_return false;
  *directory = std::move(copy);
  record_link_departures(*state, *removed, LinkEndReason{.kind = LinkEndKind::Superseded, .text = {}});
  deliver_link_fanout(std::move(prepared->fanout));
  co_return true;
}

namespace {

struct WithdrawalRequest {
  std::string link_name;
  LinkGeneration generation = 0;
  LinkEndReason reason;
  std::optional<LinkFrame> ready_removal;
  std::optional<std::int32_t> ready_source_link_id;
};

rt::Awaitable<bool> withdraw(LinkRuntime& runtime, std::unique_ptr<WithdrawalRequest> request) {
  const std::string& link_name = request->link_name;
  const LinkGeneration generation = request->generation;
  LinkEndReason reason = request->reason;
  auto setup = co_await runtime.setup_lock().lock();
  std::vector<RemovedServer> removed;
  std::vector<std::pair<std::int32_t, LinkGeneration>> departed;
  {
    auto directory = co_await runtime.directory().lock();
    const auto entry = directory->direct_servers.find(link_name);
    if (entry == directory->direct_servers.end() || entry->second.generation != generation) co_return false;
    const ServerAnnouncement peer = entry->second.announcement;
    auto removal = removal_message(runtime, peer, std::move(request->ready_removal), request->ready_source_link_id);
    if (!removal) co_return false;

    LinkServerDirectory copy = *directory;
    removed = remove_server_from_directory(copy, link_name);

    auto state = co_await runtime.link_state().lock();
    const LinkChangeItem item{.announcement = std::nullopt,
                              .message = std::move(removal->first),
                              .subject_link_id = peer.link_id,
                              .source_link_id = removal->second};
    auto prepared = prepare_link_change(copy, *state, {link_name}, std::span(&item, 1));
    if (!prepared) co_return false;
    // The server the change takes away, noted before any session is displaced.
    std::string serving;
    if (const LinkSession* session = serving_session(*state, item.subject_link_id, &serving);
        session != nullptr && session->state == LinkSessionState::Synchronized) {
      departed.emplace_back(item.subject_link_id, session->generation);
    }
    const auto own = state->sessions.find(link_name);
    if (own == state->sessions.end() || own->second.generation != generation) co_return false;
    // A link whose end was asked for (by this server of the peer, or by the peer's kill) ends as
    // asked, whichever side closed first.
    if (reason.kind == LinkEndKind::Ended && own->second.asked_end) reason = *own->second.asked_end;
    const auto control = own->second.control;
    auto guard = co_await control->write();
    std::vector<LinkControlItem> items;
    items.push_back(LinkControlItem{link_name, std::move(guard), generation});
    if (!disconnect_link_sessions(*state, std::move(items))) co_return false;
    if (!commit_pending_topology_entries(*state, prepared->pending_entries)) co_return false;
    *directory = std::move(copy);
    record_link_departures(*state, removed, reason);
    deliver_link_fanout(std::move(prepared->fanout));
  }
  announce_lost_servers(runtime, lost_servers(removed), link_close_reason(reason));
  co_await notify_link_withdrawn(runtime, generation, std::move(departed));
  co_return true;
}

}  // namespace

// Not a coroutine, so that a braced end reason is carried into the frame as an owned record.
rt::Awaitable<bool> withdraw_link(LinkRuntime& runtime, std::string link_name, LinkGeneration generation,
                                  LinkEndReason reason, std::optional<LinkFrame> ready_removal,
                                  std::optional<std::int32_t> ready_source_link_id) {
  return withdraw(runtime, std::make_unique<WithdrawalRequest>(WithdrawalRequest{
                               std::move(link_name), generation, std::move(reason), std::move(ready_removal),
                               ready_source_link_id}));
}

}  // namespace korvane::server_link
