#include "state/remote_users/remote_user_directory.hpp"

#include <algorithm>
#include <unordered_map>

#include "ascii_case.hpp"
#include "ascii_name_key.hpp"
#include "messages/operator_commands/user_mode.hpp"
#include "name_key.hpp"
#include "state/remote_users/directory_tables.hpp"
#include "base/lock_rank/lock_rank.hpp"

namespace korvane::remote_user_directory {

using lock_rank::LockRank;
using lock_rank::RankGuard;

std::string_view to_string(DirectoryError error) {
  switch (error) {
    case DirectoryError::Poisoned: return "remote-user directory lock poisoned";
  }
  return "remote-user directory failed";
}

RemoteUser clone_remote_user(const RemoteUser& user) { return user; }

RemoteUserDirectory::RemoteUserDirectory(std::shared_ptr<std::mutex> user_ownership)
    : user_ownership_(user_ownership ? std::move(user_ownership) : std::make_shared<std::mutex>()),
      tables_(std::make_unique<Tables>()) {}

RemoteUserDirectory::~RemoteUserDirectory() = default;


// --- Users: lookups and snapshots ---

DirectoryResult<std::optional<RemoteUser>> RemoteUserDirectory::find_remote_user(std::string_view nickname) const {
  const auto key = fold(nickname);
  return lift(with_tables([&](Tables& t) -> std::optional<RemoteUser> {
    auto user = t.users.find(key);
    if (user == t.users.end()) return std::nullopt;
    return clone_remote_user(user->second);
  }));
}

DirectoryResult<std::vector<bool>> RemoteUserDirectory::which_remote_users_known(
    std::span<const std::string> nicknames) const {
  return lift(with_tables([&](Tables& t) {
    std::vector<bool> known(nicknames.size());
    if (t.users.empty()) return known;  // no linked user: no name needs a look-up
    for (std::size_t i = 0; i < nicknames.size(); ++i) {
      const std::string& name = nicknames[i];
      known[i] = encoding::is_folded_ascii(name) ? t.users.contains(name) : t.users.contains(fold(name));
    }
    return known;
  }));
}

DirectoryResult<std::vector<RemoteUser>> RemoteUserDirectory::snapshot_remote_users() const {
  return lift(with_tables([&](Tables& t) {
    std::vector<RemoteUser> users;
    users.reserve(t.users.size());
    for (const auto& [key, user] : t.users) users.push_back(clone_remote_user(user));
    return users;
  }));
}

DirectoryResult<std::vector<RemoteUser>> RemoteUserDirectory::remote_users_of_link(LinkId link) const {
  return lift(with_tables([&](Tables& t) {
    std::vector<RemoteUser> users;
    for (const auto& [key, user] : t.users) {
      if (user.link == link) users.push_back(clone_remote_user(user));
    }
    return users;
  }));
}

DirectoryResult<ExcludingLinksSnapshot> RemoteUserDirectory::snapshot_remote_users_excluding_links(
    const std::set<LinkId>& excluded) const {
  return lift(with_tables([&](Tables& t) {
    ExcludingLinksSnapshot snapshot{t.revision, {}};
    for (const auto& [link, keys] : t.users_by_link) {
      if (excluded.contains(link)) continue;
      for (const auto& [sequence, key] : keys) {
        auto user = t.users.find(key);
        if (user == t.users.end()) continue;
        snapshot.users.emplace_back(clone_remote_user(user->second), t.channels_of(key, user->second.link));
      }
    }
    return snapshot;
  }));
}

DirectoryResult<CollisionPreview> RemoteUserDirectory::preview_remote_name_collisions(
    std::span<const std::pair<std::string, ServerId>> candidates) const {
  std::vector<std::string> keys;
  keys.reserve(candidates.size());
  for (const auto& [nickname, server_id] : candidates) keys.push_back(fold(nickname));
  return lift(with_tables([&](Tables& t) {
    CollisionPreview preview{t.revision, {}};
    preview.collides.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      auto owner = t.owners.find(keys[i]);
      preview.collides.push_back(owner != t.owners.end() && owner->second.server_id != candidates[i].second);
    }
    return preview;
  }));
}

DirectoryResult<std::uint64_t> RemoteUserDirectory::read_directory_revision() const {
  return lift(with_tables([](Tables& t) { return t.revision; }));
}

// --- Users: changes ---

DirectoryResult<RecordOutcome> RemoteUserDirectory::record_remote_user(RemoteUser user) {
  const auto key = fold(user.nickname);
  auto result = with_tables([&](Tables& t) -> DirectoryResult<RecordOutcome> {
    auto owner = t.owners.find(key);
    if (owner == t.owners.end()) {
      const auto sequence = t.append_to_link(key, user.link);
      t.owners.insert_or_assign(key, Owner{user.link, user.server_id, sequence});
      t.users.insert_or_assign(key, std::move(user));
      t.revision += 1;
      return RecordOutcome{};
    }
    // Known through another owner: neither user stays known; the link layer settles it with
    // both servers.
    const Owner displaced_owner = owner->second;
    t.owners.erase(owner);
    t.unlink(displaced_owner);
    auto displaced = t.users.find(key);
    auto membership = t.take_membership(key);
    if (displaced == t.users.end()) return std::unexpected(DirectoryError::Poisoned);
    RecordOutcome outcome{RecordResult::Collision, std::move(displaced->second), {}};
    t.users.erase(displaced);
    if (membership && membership->link == displaced_owner.link) outcome.channels = std::move(membership->channels);
    t.revision += 1;
    return outcome;
  });
  if (!result) return std::unexpected(DirectoryError::Poisoned);
  return std::move(*result);
}

DirectoryResult<RehomeOutcome> RemoteUserDirectory::rehome_remote_user(RemoteUser user) {
  const auto key = fold(user.nickname);
  return lift(with_tables([&](Tables& t) {
    auto owner = t.owners.find(key);
    if (owner == t.owners.end() || owner->second.server_id != user.server_id) {
      return RehomeOutcome{RehomeResult::NotApplied, {}, 0, std::move(user)};
    }
    const LinkId previous = owner->second.link;
    if (auto current = t.users.find(key); current != t.users.end()) {
      user.user_mode_mask = current->second.user_mode_mask;
      user.cloak_copy = current->second.cloak_copy;
    }
    RehomeOutcome outcome{RehomeResult::Moved, {}, previous, std::nullopt};
    if (auto membership = t.memberships.find(key);
        membership != t.memberships.end() && membership->second.link == previous) {
      membership->second.link = user.link;
      outcome.channels = membership->second.channels;
    }
    if (previous != user.link) {
      t.unlink(owner->second);
      owner->second.sequence = t.append_to_link(key, user.link);
    }
    owner->second.link = user.link;
    t.users.insert_or_assign(key, std::move(user));
    t.revision += 1;
    return outcome;
  }));
}

DirectoryResult<void> RemoteUserDirectory::remove_remote_user(std::string_view nickname) {
  const auto key = fold(nickname);
  return lift(with_tables([&](Tables& t) {
    auto owner = t.owners.find(key);
    if (owner == t.owners.end()) return;
    t.unlink(owner->second);
    t.erase_user_tables(key);
    t.revision += 1;
  }));
}

DirectoryResult<ReplacedRemoteUser> RemoteUserDirectory::replace_remote_user(RemoteUser user,
                                                                            bool keep_same_link_channels) {
  const auto key = fold(user.nickname);
  return lift(with_tables([&](Tables& t) {
    ReplacedRemoteUser replaced;
    auto owner = t.owners.find(key);
    if (owner != t.owners.end()) {
      auto previous = t.users.find(key);
      if (previous != t.users.end()) replaced.previous = std::move(previous->second);
      const bool same_link = owner->second.link == user.link;
      if (keep_same_link_channels && same_link) {
        replaced.previous_channels = t.channels_of(key, user.link);
        replaced.channels_kept = true;
        if (replaced.previous) {
          user.user_mode_mask = replaced.previous->user_mode_mask;
          user.cloak_copy = replaced.previous->cloak_copy;
        }
        owner->second.server_id = user.server_id;
        t.users.insert_or_assign(key, std::move(user));
        t.revision += 1;
        return replaced;
      }
      const LinkId previous_link = owner->second.link;
      t.unlink(owner->second);
      auto membership = t.take_membership(key);
      if (membership && membership->link == previous_link) replaced.previous_channels = std::move(membership->channels);
      t.owners.erase(key);
      t.users.erase(key);
    }
    const auto sequence = t.append_to_link(key, user.link);
    t.owners.insert_or_assign(key, Owner{user.link, user.server_id, sequence});
    t.users.insert_or_assign(key, std::move(user));
    t.revision += 1;
    return replaced;
  }));
}

OwnedRemoval RemoteUserDirectory::remove_remote_user_if_owned(std::string_view nickname, LinkId owner) {
  const auto key = fold(nickname);
  auto removed = with_tables([&](Tables& t) {
    auto entry = t.owners.find(key);
    if (entry == t.owners.end() || entry->second.link != owner) return OwnedRemoval::Unchanged;
    t.unlink(entry->second);
    t.erase_user_tables(key);
    t.revision += 1;
    return OwnedRemoval::Removed;
  });
  return removed ? *removed : OwnedRemoval::Poisoned;
}

DirectoryResult<bool> RemoteUserDirectory::set_remote_user_credential(std::string_view nickname, LinkId link,
                                                                      ServerId server_id,
                                                                      std::shared_ptr<const std::string> credential) {
  const auto key = fold(nickname);
  return lift(with_owned_tables([&](Tables& t) {
    auto* user = t.matched(key, link, server_id);
    if (!user) return false;
    user->credential = std::move(credential);
    t.revision += 1;
    return true;
  }));
}

DirectoryResult<bool> RemoteUserDirectory::set_remote_user_data_port(std::string_view nickname, LinkId link,
                                                                     ServerId server_id, std::uint16_t port) {
  const auto key = fold(nickname);
  return lift(with_owned_tables([&](Tables& t) {
    auto* user = t.matched(key, link, server_id);
    if (!user) return false;
    if (user->data_port != port) {
      user->data_port = port;
      t.revision += 1;
    }
    return true;
  }));
}

DirectoryResult<bool> RemoteUserDirectory::apply_linked_user_update(std::string_view nickname, LinkId link,
                                                                    ServerId server_id,
                                                                    const LinkedUserUpdate& update) {
  const auto key = fold(nickname);
  return lift(with_owned_tables([&](Tables& t) {
    auto* user = t.matched(key, link, server_id);
    if (!user) return false;
    bool changed = false;
    for (std::size_t i = 0; i < update.values.size(); ++i) {
      if (!update.values[i]) continue;
      // Values 1, 2 and 7 are unsigned on the wire, 3 to 6 signed.
      const bool is_unsigned = i == 0 || i == 1 || i == 6;
      const std::int64_t value = is_unsigned ? std::int64_t{*update.values[i]}
                                             : std::int64_t{static_cast<std::int16_t>(*update.values[i])};
      changed = changed || user->update_values[i] != value;
      user->update_values[i] = value;
    }
    changed = changed || user->speed != update.speed;
    user->speed = update.speed;
    if (changed) t.revision += 1;
    return true;
  }));
}

DirectoryResult<bool> RemoteUserDirectory::set_remote_user_speed(std::string_view nickname, std::uint8_t speed) {
  const auto key = fold(nickname);
  return lift(with_tables([&](Tables& t) {
    auto user = t.users.find(key);
    if (user == t.users.end()) return false;
    if (user->second.speed != speed) {
      user->second.speed = speed;
      t.revision += 1;
    }
    return true;
  }));
}

DirectoryResult<bool> RemoteUserDirectory::set_remote_user_transfer_values(std::string_view nickname,
                                                                           std::int64_t first, std::int64_t second,
                                                                           std::int64_t third, std::int64_t fourth) {
  const auto key = fold(nickname);
  return lift(with_tables([&](Tables& t) {
    auto user = t.users.find(key);
    if (user == t.users.end()) return false;
    auto& values = user->second.update_values;
    values[3] = first;
    values[2] = second;
    values[4] = third;
    values[5] = fourth;
    t.revision += 1;
    return true;
  }));
}

DirectoryResult<std::optional<std::string>> RemoteUserDirectory::set_remote_user_point_balance(
    std::string_view nickname, LinkId link, ServerId server_id, std::int64_t balance) {
  const auto key = fold(nickname);
  return lift(with_owned_tables([&](Tables& t) -> std::optional<std::string> {
    auto* user = t.matched(key, link, server_id);
    if (!user) return std::nullopt;
    if (user->point_balance != balance) {
      user->point_balance = balance;
      t.revision += 1;
    }
    return user->nickname;
  }));
}

DirectoryResult<CloakOutcome> RemoteUserDirectory::set_remote_user_cloak(std::string_view nickname, LinkId link,
                                                                         ServerId server_id, std::uint8_t mode) {
  const auto key = fold(nickname);
  return lift(with_tables([&](Tables& t) {
    auto* user = t.matched(key, link, server_id);
    if (!user) return CloakOutcome{};
    const bool current = (user->mode_flags & kCloakedModeFlag) != 0;
    const bool wanted = mode == 2 ? !current : mode == 0 ? false : mode == 1 ? true : current;
    if (mode != 2 && wanted == current) return CloakOutcome{CloakResult::Unchanged, std::nullopt, current};
    user->mode_flags = wanted ? (user->mode_flags | kCloakedModeFlag) : (user->mode_flags & ~kCloakedModeFlag);
    t.revision += 1;
    return CloakOutcome{CloakResult::Updated, clone_remote_user(*user), wanted};
  }));
}

DirectoryResult<RemoteMuzzleResult> RemoteUserDirectory::update_remote_user_muzzle(std::string_view nickname,
                                                                                  LinkId link, ServerId server_id,
                                                                                  bool expected, bool wanted) {
  const auto key = fold(nickname);
  return lift(with_tables([&](Tables& t) {
    auto* user = t.matched(key, link, server_id);
    if (!user) return RemoteMuzzleResult::NotMatched;
    if (user->muzzled != expected || expected == wanted) return RemoteMuzzleResult::Mismatch;
    user->muzzled = wanted;
    t.revision += 1;
    return RemoteMuzzleResult::Updated;
  }));
}

DirectoryResult<RemoteLevelResult> RemoteUserDirectory::update_remote_user_level(
    std::string_view nickname, LinkId link, ServerId server_id, std::uint64_t actor_level,
    std::uint64_t expected_level, std::uint64_t new_level, std::optional<RemoteLevelActor> actor) {
  const auto key = fold(nickname);
  const auto actor_key = actor ? std::optional{fold(actor->name)} : std::nullopt;
  return lift(with_owned_tables([&](Tables& t) {
    if (new_level >= actor_level || actor_level < kLevelModerator) return RemoteLevelResult::Refused;
    if (actor_key) {
      const auto* acting = t.matched(*actor_key, actor->link, actor->server_id);
      if (!acting || acting->level != actor_level) return RemoteLevelResult::NotMatched;
    }
    auto* target = t.matched(key, link, server_id);
    if (!target || target->level != expected_level) return RemoteLevelResult::NotMatched;
    if (target->level >= actor_level) return RemoteLevelResult::Refused;
    target->level = new_level;
    t.revision += 1;
    return RemoteLevelResult::Updated;
  }));
}

DirectoryResult<DemoteResult> RemoteUserDirectory::demote_remote_user(std::string_view nickname,
                                                                      LinkId owner_link, ServerId owner_server,
                                                                      std::uint64_t acting_level,
                                                                      std::optional<std::string_view> actor) {
  const auto key = fold(nickname);
  const auto actor_key = actor ? std::optional{fold(*actor)} : std::nullopt;
  return lift(with_owned_tables([&](Tables& t) {
    if (acting_level < kLevelModerator) return DemoteResult::Refused;
    if (actor_key) {
      const auto* acting = t.matched(*actor_key, owner_link, owner_server);
      if (!acting || acting->level != acting_level) return DemoteResult::NotMatched;
    }
    auto* target = t.matched(key, owner_link, owner_server);
    if (!target) return DemoteResult::NotMatched;
    if (target->level >= acting_level) return DemoteResult::Refused;
    if (target->level == kLevelUser) return DemoteResult::AlreadyPlainUser;
    target->level = kLevelUser;
    t.revision += 1;
    return DemoteResult::Demoted;
  }));
}

// --- Read-outs and remote user modes ---

DirectoryResult<std::uint64_t> RemoteUserDirectory::count_remote_users() const {
  return lift(with_tables([](Tables& t) { return static_cast<std::uint64_t>(t.owners.size()); }));
}

RemoteModeResult RemoteUserDirectory::apply_remote_user_mode(std::string_view nickname, LinkId link,
                                                             ServerId server_id, std::string_view mode_arguments) {
  const auto key = fold(nickname);
  auto result = with_tables([&](Tables& t) {
    auto* user = t.matched(key, link, server_id);
    if (!user) return RemoteModeResult::NotMatched;
    const auto mask =
        protocol::apply_user_mode_changes(user->user_mode_mask, mode_arguments, user->level >= kLevelModerator);
    if (mask != user->user_mode_mask) {
      user->user_mode_mask = mask;
      user->cloak_copy = (mask & kCloakCategory) != 0 ? 1 : 0;
      t.revision += 1;
    }
    return RemoteModeResult::Applied;
  });
  return result ? *result : RemoteModeResult::Unavailable;
}

DirectoryResult<bool> RemoteUserDirectory::tables_consistent() const {
  return lift(with_tables([](Tables& t) {
    if (t.owners.size() != t.users.size()) return false;
    std::size_t listed = 0;
    for (const auto& [link, keys] : t.users_by_link) listed += keys.size();
    if (listed != t.owners.size()) return false;
    for (const auto& [key, owner] : t.owners) {
      auto user = t.users.find(key);
      if (user == t.users.end() || user->second.link != owner.link || user->second.server_id != owner.server_id) {
        return false;
      }
      auto list = t.users_by_link.find(owner.link);
      if (list == t.users_by_link.end()) return false;
      auto at = list->second.find(owner.sequence);
      if (at == list->second.end() || at->second != key) return false;
    }
    NameTable<std::map<std::string, std::uint32_t>> index;
    for (const auto& [key, membership] : t.memberships) {
      if (!t.owners.contains(key)) return false;
      for (const auto& channel : membership.channels) index[encoding::ascii_lowercase(channel)][key] += 1;
    }
    // Compared entry by entry: the two tables hash with different keys.
    if (index.size() != t.channel_index.size()) return false;
    return std::all_of(index.begin(), index.end(), [&](const auto& entry) {
      auto held = t.channel_index.find(entry.first);
      return held != t.channel_index.end() && held->second == entry.second;
    });
  }));
}

void RemoteUserDirectory::poison_for_test() {
  try {
    (void)tables_.with([](std::unique_ptr<Tables>&) -> int { throw std::runtime_error("poisoned for a test"); });
  } catch (const std::runtime_error&) {
  }
}

}  // namespace korvane::remote_user_directory
