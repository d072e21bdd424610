#include "links/sessions/commit/server_directory_updates.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace korvane::server_link {

std::optional<ServersViaChange> record_servers_via(LinkServerDirectory& copy, const std::string& peer,
                                                   std::vector<ServerAnnouncement> announcements) {
  const auto direct = copy.direct_servers.find(peer);
  if (direct == copy.direct_servers.end()) return std::nullopt;
  std::set<std::int32_t> known{direct->second.announcement.link_id};
  std::set<std::string> displaced;
  for (const auto& announcement : announcements) {
    if (!known.contains(announcement.parent_link_id)) return std::nullopt;
    if (!known.insert(announcement.link_id).second) return std::nullopt;
    for (const auto& [other, servers] : copy.servers_via) {
      if (other == peer) continue;
      const bool taken = std::any_of(servers.begin(), servers.end(), [&](const ServerAnnouncement& server) {
        return server.link_id == announcement.link_id;
      });
      if (taken) return std::nullopt;
    }
    for (const auto& [name, entry] : copy.direct_servers) {
      if (name != peer && entry.announcement.link_id == announcement.link_id) {
        displaced.insert(name);
        break;
      }
    }
  }
  ServersViaChange change;
  for (const auto& name : displaced) {
    auto removed = remove_server_from_directory(copy, name);
    change.removed.insert(change.removed.end(), removed.begin(), removed.end());
    change.displaced.push_back(name);
  }
  if (const auto previous = copy.servers_via.find(peer); previous != copy.servers_via.end()) {
    const auto records = collect_servers_via(copy, peer);
    for (std::size_t i = 0; i < previous->second.size() && i < records.size(); ++i) {
      const std::int32_t link_id = previous->second[i].link_id;
      const bool still_announced = std::any_of(announcements.begin(), announcements.end(),
                                               [&](const ServerAnnouncement& next) { return next.link_id == link_id; });
      if (!still_announced) change.removed.push_back(records[i]);
    }
  }
  copy.servers_via[peer] = std::move(announcements);
  copy.mark_changed();
  return change;
}

bool apply_server_alias(LinkServerDirectory& copy, const std::string& peer, LinkGeneration generation,
                        std::int32_t link_id, std::string alias, std::uint8_t alias_flag) {
  const auto direct = copy.direct_servers.find(peer);
  if (direct == copy.direct_servers.end() || direct->second.generation != generation) return false;
  ServerAnnouncement* target = nullptr;
  if (direct->second.announcement.link_id == link_id) {
    target = &direct->second.announcement;
  } else if (const auto via = copy.servers_via.find(peer); via != copy.servers_via.end()) {
    const auto found = std::find_if(via->second.begin(), via->second.end(),
                                    [&](const ServerAnnouncement& server) { return server.link_id == link_id; });
    if (found != via->second.end()) target = &*found;
  }
  if (!target) return false;
  target->alias = std::move(alias);
  target->alias_flag = alias_flag;
  copy.mark_changed();
  return true;
}

std::vector<CatchUpMessage> take_peer_catch_up(LinkServerDirectory& copy, const std::string& peer) {
  const auto found = copy.peer_index.find(peer);
  if (found == copy.peer_index.end()) return {};
  PeerCatchUp entry = std::move(found->second);
  copy.peer_index.erase(found);

  std::map<std::int32_t, const ServerAnnouncement*> current;
  for (const auto& [name, direct] : copy.direct_servers) current[direct.announcement.link_id] = &direct.announcement;
  for (const auto& [name, servers] : copy.servers_via) {
    for (const auto& server : servers) current[server.link_id] = &server;
  }
  std::vector<const RecordedServerChange*> kept;
  for (const auto& [subject, change] : entry.changes) {
    const auto sent = entry.sent_announcements.find(subject);
    const auto now = current.find(subject);
    if (!change.announcement) {
      // A removal the peer must hear: it was told of the server, and the server is gone.
      if (sent != entry.sent_announcements.end() && now == current.end()) kept.push_back(&change);
      continue;
    }
    // A server new or changed for the peer that still stands as announced.
    const bool told_so = sent != entry.sent_announcements.end() && sent->second == *change.announcement;
    const bool stands = now != current.end() && *now->second == *change.announcement;
    if (!told_so && stands) kept.push_back(&change);
  }
  std::sort(kept.begin(), kept.end(),
            [](const RecordedServerChange* a, const RecordedServerChange* b) { return a->sequence < b->sequence; });
  std::vector<CatchUpMessage> messages;
  messages.reserve(kept.size());
  for (const auto* change : kept) messages.push_back(CatchUpMessage{change->source_link_id, change->frame});
  return messages;
}

}  // namespace korvane::server_link
