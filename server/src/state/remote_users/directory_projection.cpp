// The replacement of one link session's users by the batch of its initial synchronisation,
// worked out on a copy of the directory so that readers never see half of it.

#include <utility>

#include "state/remote_users/directory_tables.hpp"

namespace korvane::remote_user_directory {

namespace {

using Tables = RemoteUserDirectory::Tables;

ProjectedUser previous_entry(const Tables& live, const std::string& key, const RemoteUser& user) {
  ProjectedUser entry{clone_remote_user(user), {}};
  if (auto membership = live.memberships.find(key); membership != live.memberships.end()) {
    entry.channels = membership->second.channels;
  }
  return entry;
}

// Takes the key out of the copy, whichever link session holds it there.
void drop_from_copy(Tables& work, const std::string& key) {
  auto owner = work.owners.find(key);
  if (owner == work.owners.end()) return;
  work.unlink(owner->second);
  work.erase_user_tables(key);
}

void store_entry(Tables& work, const std::string& key, RemoteUser user) {
  // A nickname the batch names twice: the later entry is the one kept.
  drop_from_copy(work, key);
  const auto sequence = work.append_to_link(key, user.link);
  work.owners.insert_or_assign(key, Owner{user.link, user.server_id, sequence});
  work.users.insert_or_assign(key, std::move(user));
}

PreparedDirectoryProjection apply_batch(const Tables& live, Tables& work, LinkId generation,
                                        std::vector<RemoteUser> batch) {
  PreparedDirectoryProjection prepared;
  // Everything the session reported before goes; its statistics stay.
  work.forget_link_servers_and_users(generation);
  for (auto& entry : batch) {
    entry.link = generation;
    const auto key = fold(entry.nickname);
    // Owners are looked up as the directory stood before the batch, so that a batch cannot
    // collide with itself.
    auto owner = live.owners.find(key);
    if (owner == live.owners.end()) {
      store_entry(work, key, std::move(entry));
      continue;
    }
    const Owner before = owner->second;
    drop_from_copy(work, key);
    const bool other_server = before.server_id != entry.server_id;
    auto known = live.users.find(key);
    if (known == live.users.end()) {
      if (other_server) {
        prepared.collided_names.push_back(std::move(entry.nickname));
        continue;
      }
      store_entry(work, key, std::move(entry));
      continue;
    }
    auto previous = previous_entry(live, key, known->second);
    if (before.link != generation) prepared.displaced.push_back(previous);
    if (other_server) {
      prepared.collided.push_back(std::move(previous));
      prepared.collided_names.push_back(std::move(entry.nickname));
      continue;
    }
    prepared.previous.insert_or_assign(key, std::move(previous));
    store_entry(work, key, std::move(entry));
  }
  work.revision += 1;
  return prepared;
}

}  // namespace

DirectoryResult<ProjectionDecision> RemoteUserDirectory::project_inbound_sync_with(
    LinkId generation, std::vector<RemoteUser> batch, std::vector<RemoteServer> servers,
    ProjectionDecider& decider) {
  return lift(with_tables([&](Tables& live) {
    auto work = std::make_unique<Tables>(live);
    auto prepared = apply_batch(live, *work, generation, std::move(batch));
    const auto decision = decider.decide(prepared);
    if (decision == ProjectionDecision::Discard) return decision;
    for (auto& server : servers) {
      const auto id = server.server_id;
      work->servers.insert_or_assign(id, std::move(server));
    }
    live = std::move(*work);
    return decision;
  }));
}

}  // namespace korvane::remote_user_directory
