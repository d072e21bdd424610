#include "links/runtime/link_directory.hpp"

#include <utility>

#include "ascii_case.hpp"

namespace korvane::server_link {
namespace {

// Stores the change for every listed peer that has a catch-up record; one revision for all.
void record_for_peers(LinkServerDirectory& copy, std::span<const std::string> peers,
                      const RecordedServerChange& change) {
  copy.mark_changed();
  for (const auto& peer : peers) {
    const auto found = copy.peer_index.find(peer);
    if (found == copy.peer_index.end()) continue;
    auto [entry, inserted] = found->second.changes.try_emplace(change.subject_link_id, change);
    if (inserted) {
      entry->second.sequence = copy.revision;
      continue;
    }
    const std::uint64_t first_recorded = entry->second.sequence;
    entry->second = change;
    entry->second.sequence = first_recorded;
  }
}

}  // namespace

void LinkServerDirectory::mark_changed() {
  ++revision;
  if (notifier) notifier->send();
}

LinkServerDirectory new_link_server_directory() {
  LinkServerDirectory directory;
  directory.notifier = std::make_shared<rt::watch::Sender<void>>(rt::watch::channel().first);
  return directory;
}

std::vector<RemovedServer> collect_servers_via(const LinkServerDirectory& directory, const std::string& peer) {
  std::vector<RemovedServer> removed;
  const auto via = directory.servers_via.find(peer);
  if (via == directory.servers_via.end()) return removed;
  const auto direct = directory.direct_servers.find(peer);
  removed.reserve(via->second.size());
  for (const auto& announcement : via->second) {
    std::string through = direct != directory.direct_servers.end() ? direct->second.announcement.host
                                                                   : announcement.host;
    for (const auto& candidate : via->second) {
      if (candidate.link_id == announcement.parent_link_id) {
        through = candidate.host;
        break;
      }
    }
    removed.push_back(RemovedServer{announcement.host, std::move(through)});
  }
  return removed;
}

std::vector<RemovedServer> remove_server_from_directory(LinkServerDirectory& copy, const std::string& peer) {
  std::vector<RemovedServer> removed = collect_servers_via(copy, peer);
  if (const auto direct = copy.direct_servers.find(peer); direct != copy.direct_servers.end()) {
    removed.insert(removed.begin(), RemovedServer{direct->second.announcement.host, std::nullopt});
    copy.direct_servers.erase(direct);
  }
  copy.servers_via.erase(peer);
  copy.peer_index.erase(peer);
  copy.mark_changed();
  return removed;
}

bool record_announcement_for_peers(LinkServerDirectory& copy, std::span<const std::string> peers,
                                   std::int32_t source_link_id, const ServerAnnouncement& announcement) {
  auto message = server_link_transport::encode_server_announcement(announcement, server_link_transport::kLinkTextCp932);
  if (!message) return false;
  record_for_peers(copy, peers,
                   RecordedServerChange{announcement, std::move(*message), 0, announcement.link_id, source_link_id});
  return true;
}

bool record_message_for_peers(LinkServerDirectory& copy, std::span<const std::string> peers,
                              std::int32_t source_link_id, std::int32_t subject_link_id, const LinkFrame& message) {
  record_for_peers(copy, peers, RecordedServerChange{std::nullopt, message, 0, subject_link_id, source_link_id});
  return true;
}

const ServerAnnouncement* link_entry_matches_name(std::string_view name, const ServerAnnouncement& announcement) {
  if (encoding::equal_ignoring_ascii_case(name, announcement.host)) return &announcement;
  if (!announcement.alias.empty() && encoding::equal_ignoring_ascii_case(name, announcement.alias)) {
    return &announcement;
  }
  return nullptr;
}

}  // namespace korvane::server_link
