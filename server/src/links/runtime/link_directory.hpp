#pragma once
// The directory of the link network: each direct link's own announcement with the generation of
// the link that made it, the servers announced through each link, and per peer awaiting its
// topology commit what it was told and what changed since. It lives behind the runtime's
// directory lock; a change is made on a copy taken under that lock and installed only when the
// whole change holds, so the operations here work on a copy and never wait.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "links/runtime/link_state.hpp"
#include "links/transport/link_server_messages.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::server_link {

using server_link_transport::ServerAnnouncement;

struct DirectServerEntry {
  ServerAnnouncement announcement;
  LinkGeneration generation = 0;
};

// A server no longer reached, and the server it was reached through when that is known.
struct RemovedServer {
  std::string host;
  std::optional<std::string> reached_through;
  friend bool operator==(const RemovedServer&, const RemovedServer&) = default;
};

// A change recorded for a peer while it awaits its topology commit. A later change under the
// same subject link id replaces the announcement, the frame and the source but keeps the
// sequence number, which is the directory's revision when the first one was recorded.
struct RecordedServerChange {
  std::optional<ServerAnnouncement> announcement;  // none for a ready message (8004, 8027)
  LinkFrame frame;
  std::uint64_t sequence = 0;
  std::int32_t subject_link_id = 0;
  std::int32_t source_link_id = 0;
};

// What one peer was told in its initial synchronisation, and the changes recorded for it since.
struct PeerCatchUp {
  LinkGeneration generation = 0;
  std::map<std::int32_t, ServerAnnouncement> sent_announcements;
  std::map<std::int32_t, RecordedServerChange> changes;  // by subject link id
};

struct LinkServerDirectory {
  // Shared by every copy: the waiters woken after each change.
  std::shared_ptr<rt::watch::Sender<void>> notifier;
  std::map<std::string, DirectServerEntry> direct_servers;
  std::map<std::string, std::vector<ServerAnnouncement>> servers_via;
  std::uint64_t revision = 0;
  std::map<std::string, PeerCatchUp> peer_index;

  // One more revision, and the waiters woken.
  void mark_changed();
};

LinkServerDirectory new_link_server_directory();

// The removal records of every server announced through the peer, in list order, each with the
// server it was reached through: its parent in the same list, else the peer's own host, else
// its own host.
std::vector<RemovedServer> collect_servers_via(const LinkServerDirectory& directory, const std::string& peer);

// The peer's direct entry (its record first), the servers behind it and its catch-up record
// taken out of the copy.
std::vector<RemovedServer> remove_server_from_directory(LinkServerDirectory& copy, const std::string& peer);

// The announcement as an 8011 recorded for each of the peers the copy keeps a catch-up record
// for; false, changing nothing, when the announcement cannot be encoded.
bool record_announcement_for_peers(LinkServerDirectory& copy, std::span<const std::string> peers,
                                   std::int32_t source_link_id, const ServerAnnouncement& announcement);
// A ready message recorded the same way under its subject link id.
bool record_message_for_peers(LinkServerDirectory& copy, std::span<const std::string> peers,
                              std::int32_t source_link_id, std::int32_t subject_link_id, const LinkFrame& message);

// The announcement when the name is its host or its non-empty alias, ASCII letters compared
// without case; null otherwise.
const ServerAnnouncement* link_entry_matches_name(std::string_view name, const ServerAnnouncement& announcement);

}  // namespace korvane::server_link
