// The remote servers a link announces and the statistics each reports, with their totals.

#include <algorithm>
#include <limits>

#include "state/remote_users/directory_tables.hpp"

namespace korvane::remote_user_directory {

namespace {

std::int64_t clamp_to_int32(std::int64_t value) {
  return std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

DirectoryResult<void> RemoteUserDirectory::record_remote_server(RemoteServer server) {
  return lift(with_tables([&](Tables& t) {
    const auto id = server.server_id;
    t.servers.insert_or_assign(id, std::move(server));
    t.revision += 1;
  }));
}

DirectoryResult<std::optional<RemoteServerInfo>> RemoteUserDirectory::find_remote_server_by_id(
    ServerId server_id) const {
  return lift(with_tables([&](Tables& t) -> std::optional<RemoteServerInfo> {
    auto server = t.servers.find(server_id);
    if (server == t.servers.end()) return std::nullopt;
    return RemoteServerInfo{server->second.name, server->second.alias, server->second.text_flag};
  }));
}

DirectoryResult<std::vector<ServerListRow>> RemoteUserDirectory::list_remote_servers() const {
  // The server table is ordered by the signed server id.
  return lift(with_tables([&](Tables& t) {
    std::vector<ServerListRow> rows;
    rows.reserve(t.servers.size());
    for (const auto& [id, server] : t.servers) rows.push_back({id, server.name, server.alias});
    return rows;
  }));
}

DirectoryResult<void> RemoteUserDirectory::set_remote_server_alias(ServerId server_id, LinkId link,
                                                                   std::string alias) {
  return lift(with_tables([&](Tables& t) {
    auto server = t.servers.find(server_id);
    if (server == t.servers.end() || server->second.owning_link != link || server->second.alias == alias) return;
    server->second.alias = std::move(alias);
    t.revision += 1;
  }));
}

DirectoryResult<bool> RemoteUserDirectory::update_remote_server_stats(ServerId server_id, LinkId link,
                                                                      const StatsUpdate& update, bool reset) {
  return lift(with_tables([&](Tables& t) {
    auto entry = t.stats.find(server_id);
    if (reset || entry == t.stats.end()) entry = t.stats.insert_or_assign(server_id, ServerStats{link}).first;
    auto& stats = entry->second;
    if (stats.link != link) return false;
    const std::int64_t users = update.users.value_or(stats.users);
    const std::int64_t files = update.files.value_or(stats.files);
    const std::int64_t size = update.size.value_or(static_cast<std::int64_t>(stats.size));
    const std::int64_t limit = update.user_limit.value_or(stats.user_limit);
    if (users < 0 || files < 0 || size < 0 || limit < 0) return false;
    // A count beyond the 32-bit range is held at its largest value rather than wrapped.
    stats.users = static_cast<std::int32_t>(clamp_to_int32(users));
    stats.files = static_cast<std::int32_t>(clamp_to_int32(files));
    stats.size = static_cast<std::uint64_t>(size);
    stats.user_limit = static_cast<std::int32_t>(clamp_to_int32(limit));
    if (update.redirect) stats.redirect = update.redirect;
    return true;
  }));
}

DirectoryResult<std::optional<ServerStatsValues>> RemoteUserDirectory::remote_server_stats(ServerId server_id,
                                                                                           LinkId link) const {
  return lift(with_tables([&](Tables& t) -> std::optional<ServerStatsValues> {
    auto entry = t.stats.find(server_id);
    if (entry == t.stats.end() || entry->second.link != link) return std::nullopt;
    const auto& stats = entry->second;
    if (stats.users < 0 || stats.files < 0) return std::nullopt;
    return ServerStatsValues{stats.users, stats.files, stats.size};
  }));
}

DirectoryResult<std::optional<LinkStatsValues>> RemoteUserDirectory::remote_server_stats_for_link(
    ServerId server_id, LinkId link) const {
  return lift(with_tables([&](Tables& t) -> std::optional<LinkStatsValues> {
    auto server = t.servers.find(server_id);
    if (server == t.servers.end() || server->second.owning_link != link) return std::nullopt;
    auto entry = t.stats.find(server_id);
    if (entry == t.stats.end() || entry->second.link != link) return std::nullopt;
    return LinkStatsValues{entry->second.users, entry->second.user_limit, entry->second.redirect};
  }));
}

DirectoryResult<std::vector<RemoteUser>> RemoteUserDirectory::remote_users_of_server(ServerId server_id,
                                                                                     LinkId link) const {
  return lift(with_tables([&](Tables& t) {
    std::vector<RemoteUser> users;
    for (const auto& [key, user] : t.users) {
      if (user.server_id == server_id && user.link == link) users.push_back(clone_remote_user(user));
    }
    return users;
  }));
}

DirectoryResult<std::vector<std::pair<ServerId, ServerStats>>> RemoteUserDirectory::list_server_stats() const {
  return lift(with_tables([&](Tables& t) {
    std::vector<std::pair<ServerId, ServerStats>> entries(t.stats.begin(), t.stats.end());
    std::ranges::sort(entries, {}, &std::pair<ServerId, ServerStats>::first);
    return entries;
  }));
}

void RemoteUserDirectory::forget_remote_server(ServerId server_id, LinkId link) {
  (void)with_tables([&](Tables& t) {
    if (auto entry = t.stats.find(server_id); entry != t.stats.end() && entry->second.link == link) {
      t.stats.erase(entry);
    }
    if (auto server = t.servers.find(server_id); server != t.servers.end() && server->second.owning_link == link) {
      t.servers.erase(server);
    }
    std::vector<std::pair<std::string, Owner>> gone;
    for (const auto& [key, owner] : t.owners) {
      if (owner.link == link && owner.server_id == server_id) gone.emplace_back(key, owner);
    }
    for (const auto& [key, owner] : gone) {
      t.unlink(owner);
      t.erase_user_tables(key);
    }
    t.revision += 1;
  });
}

void RemoteUserDirectory::forget_link(LinkId link) {
  (void)with_tables([&](Tables& t) {
    t.forget_link_servers_and_users(link);
    std::erase_if(t.stats, [&](const auto& entry) { return entry.second.link == link; });
    t.revision += 1;
  });
  awaited_removals_.link_ended(link);
}

DirectoryResult<StatsTotals> RemoteUserDirectory::snapshot_server_stats() const {
  return lift(with_tables([&](Tables& t) {
    StatsTotals totals;
    // At most 2^32 entries of 32-bit values: the 64-bit sums cannot overflow.
    for (const auto& [id, stats] : t.stats) {
      totals.users += stats.users;
      totals.files += stats.files;
      totals.user_limit += stats.user_limit;
      totals.size = saturating_add(totals.size, stats.size);
    }
    totals.users = clamp_to_int32(totals.users);
    totals.files = clamp_to_int32(totals.files);
    totals.user_limit = clamp_to_int32(totals.user_limit);
    return totals;
  }));
}

DirectoryResult<std::pair<std::int64_t, std::int64_t>> RemoteUserDirectory::read_linked_server_user_counts(
    ServerId server_id) const {
  return lift(with_tables([&](Tables& t) {
    auto entry = t.stats.find(server_id);
    if (entry == t.stats.end()) return std::pair<std::int64_t, std::int64_t>{0, 0};
    return std::pair<std::int64_t, std::int64_t>{entry->second.users, entry->second.user_limit};
  }));
}

}  // namespace korvane::remote_user_directory
