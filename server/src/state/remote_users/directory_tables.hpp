#pragma once
// The directory's tables and the lock helpers its operations share; included only by the
// directory's own sources.

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ascii_case.hpp"
#include "base/lock_rank/lock_rank.hpp"
#include "name_key.hpp"
#include "state/remote_users/keyed_hash.hpp"
#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::remote_user_directory {

inline std::string fold(std::string_view nickname) { return encoding::lowercase_chars(nickname); }

struct Owner {
  LinkId link = 0;
  ServerId server_id = 0;
  std::uint64_t sequence = 0;  // position in its link's list
};

struct Membership {
  std::vector<std::string> channels;
  LinkId link = 0;
};

// Tables keyed by names that remote peers choose; each has its own random hash key.
template <class Value>
using NameTable = std::unordered_map<std::string, Value, KeyedStringHash>;

struct RemoteUserDirectory::Tables {
  NameTable<Owner> owners;
  NameTable<RemoteUser> users;
  std::unordered_map<ServerId, ServerStats> stats;
  NameTable<Membership> memberships;
  std::map<ServerId, RemoteServer> servers;
  // Link id → (recording sequence → name key): links ascending, users in recorded order.
  std::map<LinkId, std::map<std::uint64_t, std::string>> users_by_link;
  // Channel name lowered in ASCII → name key → how many of its stored names lower to it. Lets the
  // member collection visit only the users of one channel.
  NameTable<std::map<std::string, std::uint32_t>> channel_index;
  std::uint64_t next_sequence = 0;
  std::uint64_t revision = 0;

  std::uint64_t append_to_link(const std::string& key, LinkId link) {
    const auto sequence = next_sequence++;
    users_by_link[link].emplace(sequence, key);
    return sequence;
  }

  void unlink(const Owner& owner) {
    auto list = users_by_link.find(owner.link);
    if (list == users_by_link.end()) return;
    list->second.erase(owner.sequence);
    if (list->second.empty()) users_by_link.erase(list);
  }

  void index_add(const std::string& key, std::string_view channel) {
    channel_index[encoding::ascii_lowercase(channel)][key] += 1;
  }

  void index_remove(const std::string& key, std::string_view channel) {
    auto entry = channel_index.find(encoding::ascii_lowercase(channel));
    if (entry == channel_index.end()) return;
    auto user = entry->second.find(key);
    if (user != entry->second.end() && --user->second == 0) entry->second.erase(user);
    if (entry->second.empty()) channel_index.erase(entry);
  }

  std::optional<Membership> take_membership(const std::string& key) {
    auto entry = memberships.find(key);
    if (entry == memberships.end()) return std::nullopt;
    Membership taken = std::move(entry->second);
    memberships.erase(entry);
    for (const auto& channel : taken.channels) index_remove(key, channel);
    return taken;
  }

  // Removes the user's owner, record and membership; the caller keeps the per-link list right.
  void erase_user_tables(const std::string& key) {
    owners.erase(key);
    users.erase(key);
    take_membership(key);
  }

  // Forgets the servers a link session brought and every user it still owns.
  void forget_link_servers_and_users(LinkId link) {
    std::erase_if(servers, [&](const auto& server) { return server.second.owning_link == link; });
    auto list = users_by_link.find(link);
    if (list == users_by_link.end()) return;
    auto keys = std::move(list->second);
    users_by_link.erase(list);
    for (const auto& [sequence, key] : keys) {
      auto owner = owners.find(key);
      if (owner == owners.end() || owner->second.link != link) continue;
      erase_user_tables(key);
    }
  }

  // The record when the owner entry and the record both name exactly (link, server id).
  RemoteUser* matched(const std::string& key, LinkId link, ServerId server_id) {
    auto owner = owners.find(key);
    if (owner == owners.end() || owner->second.link != link || owner->second.server_id != server_id) return nullptr;
    auto user = users.find(key);
    if (user == users.end() || user->second.link != link || user->second.server_id != server_id) return nullptr;
    return &user->second;
  }

  std::vector<std::string> channels_of(const std::string& key, LinkId owner_link) const {
    auto entry = memberships.find(key);
    if (entry == memberships.end() || entry->second.link != owner_link) return {};
    return entry->second.channels;
  }
};

template <class F>
inline auto RemoteUserDirectory::with_tables(F&& f) const {
  lock_rank::RankGuard rank{lock_rank::LockRank::RemoteDirectory};
  return tables_.with([&](std::unique_ptr<Tables>& tables) { return f(*tables); });
}

template <class F>
inline auto RemoteUserDirectory::with_owned_tables(F&& f) const {
  lock_rank::RankedLock ownership{*user_ownership_, lock_rank::LockRank::UserOwnership};
  return with_tables(std::forward<F>(f));
}

template <class T>
inline DirectoryResult<T> lift(std::expected<T, rt::LockError> result) {
  if (!result) return std::unexpected(DirectoryError::Poisoned);
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace korvane::remote_user_directory
