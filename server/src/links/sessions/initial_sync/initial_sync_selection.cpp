#include "links/sessions/initial_sync/initial_sync_selection.hpp"

#include <limits>
#include <unordered_set>
#include <utility>

#include "ascii_case.hpp"
#include "name_key.hpp"

namespace korvane::server_link {
namespace {

constexpr std::size_t kMaxChannelNameBytes = 32;
constexpr std::uint32_t kFlaglessState = 2;  // from this state on a member has no operator or voice

using FoldedNames = std::unordered_set<std::string>;

FoldedNames fold_all(std::span<const std::string> names) {
  FoldedNames folded;
  folded.reserve(names.size());
  for (const auto& name : names) folded.insert(encoding::lowercase_chars(name));
  return folded;
}

// The character-folded operator and voice names of one channel, folded once per channel.
struct ChannelRoles {
  FoldedNames operators;
  FoldedNames voices;
  bool moderated = false;

  explicit ChannelRoles(const OutgoingSyncChannel& channel)
      : operators(fold_all(channel.operators)),
        voices(fold_all(channel.voices)),
        moderated((channel.modes & kModeratedChannelBit) != 0) {}

  SyncMemberEntry entry_of(const SyncRemoteUser& user, const std::string& folded_name) const {
    SyncMemberEntry entry{.state = user.member_state, .korvane_name = user.record.name, .name = user.record.name};
    if (entry.state < kFlaglessState) {
      entry.op = operators.contains(folded_name);
      entry.voice = moderated && voices.contains(folded_name);
    }
    return entry;
  }
};

// The frames one member entry takes: its 400, and an 8010 or an 8009 below state 2.
std::uint64_t member_frames(const SyncMemberEntry& entry) {
  if (entry.state >= kFlaglessState) return 1;
  return entry.op || entry.voice ? 2 : 1;
}

const std::vector<const SyncRemoteUser*>* forwarded_members(const OutgoingSyncChannel& channel,
                                                            const ForwardedChannelIndex& index) {
  const auto found = index.find(encoding::ascii_lowercase(channel.name));
  return found == index.end() ? nullptr : &found->second;
}

FoldedNames folded_member_names(std::span<const SyncMemberEntry> members) {
  FoldedNames folded;
  folded.reserve(members.size());
  for (const auto& member : members) folded.insert(encoding::lowercase_chars(member.korvane_name));
  return folded;
}

bool add_checked(std::uint64_t& sum, std::uint64_t value) {
  if (value > std::numeric_limits<std::uint64_t>::max() - sum) return false;
  sum += value;
  return true;
}

}  // namespace

bool is_sync_channel_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxChannelNameBytes && name.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
}

void merge_supplementary_users(InitialSyncContent& content, bool peer_runs_korvane_server) {
  auto users = std::exchange(content.supplementary_users, {});
  auto memberships = std::exchange(content.supplementary_memberships, {});
  if (!peer_runs_korvane_server) return;
  for (auto& user : users) content.local_users.push_back(std::move(user));
  for (auto& channel : content.channels) {
    if (!is_sync_channel_name(channel.name)) continue;
    const std::string folded = encoding::ascii_lowercase(channel.name);
    for (const auto& membership : memberships) {
      if (membership.channel != folded) continue;
      channel.members.push_back(
          SyncMemberEntry{.state = 1, .korvane_name = membership.user, .name = membership.user});
    }
  }
}

FoldedAccountIndex index_accounts_by_folded_name(std::span<const accounts::LinkSyncAccount> accounts) {
  FoldedAccountIndex index;
  index.reserve(accounts.size());
  for (const auto& account : accounts) index[encoding::lowercase_chars(account.username)] = &account;
  return index;
}

std::vector<ServerAnnouncement> collect_link_server_records(LinkServerDirectory& directory,
                                                            const std::string& peer_link_name,
                                                            LinkGeneration generation) {
  std::vector<ServerAnnouncement> collected;
  for (const auto& [name, entry] : directory.direct_servers) {
    if (name == peer_link_name) continue;
    collected.push_back(entry.announcement);
    if (const auto via = directory.servers_via.find(name); via != directory.servers_via.end()) {
      collected.insert(collected.end(), via->second.begin(), via->second.end());
    }
  }
  PeerCatchUp told{.generation = generation};
  for (const auto& announcement : collected) told.sent_announcements.insert_or_assign(announcement.link_id, announcement);
  directory.peer_index.insert_or_assign(peer_link_name, std::move(told));
  return collected;
}

std::vector<const SyncRemoteUser*> select_forwarded_remote_users(std::span<const SyncRemoteUser> remote_users,
                                                                 LinkGeneration generation,
                                                                 const std::set<std::int32_t>& announced_link_ids) {
  std::vector<const SyncRemoteUser*> forwarded;
  for (const auto& user : remote_users) {
    if (user.origin_generation == generation || !announced_link_ids.contains(user.origin_link_id)) continue;
    forwarded.push_back(&user);
  }
  return forwarded;
}

std::optional<ForwardedChannelIndex> index_forwarded_channels(std::span<const SyncRemoteUser* const> forwarded) {
  ForwardedChannelIndex index;
  for (const SyncRemoteUser* user : forwarded) {
    for (const auto& channel : user->channels) {
      if (!is_sync_channel_name(channel)) return std::nullopt;
      index[encoding::ascii_lowercase(channel)].push_back(user);
    }
  }
  return index;
}

std::optional<std::uint64_t> count_channel_sync_frames(std::span<const OutgoingSyncChannel> channels,
                                                       const ForwardedChannelIndex& index) {
  std::uint64_t total = 0;
  for (const auto& channel : channels) {
    if (!is_sync_channel_name(channel.name)) return std::nullopt;
    std::uint64_t frames = 1;
    for (const auto& member : channel.members) {
      if (!add_checked(frames, member_frames(member))) return std::nullopt;
    }
    if (const auto* users = forwarded_members(channel, index)) {
      const FoldedNames own = folded_member_names(channel.members);
      const ChannelRoles roles(channel);
      for (const SyncRemoteUser* user : *users) {
        const std::string folded = encoding::lowercase_chars(user->record.name);
        if (own.contains(folded)) continue;
        if (!add_checked(frames, member_frames(roles.entry_of(*user, folded)))) return std::nullopt;
      }
    }
    if (frames == std::numeric_limits<std::uint64_t>::max() || !add_checked(total, frames)) return std::nullopt;
  }
  return total;
}

std::vector<SyncMemberEntry> build_channel_member_list(const OutgoingSyncChannel& channel, const ForwardedChannelIndex& index) {
  std::vector<SyncMemberEntry> members = channel.members;
  const auto* users = forwarded_members(channel, index);
  if (users == nullptr) return members;
  FoldedNames present = folded_member_names(members);
  const ChannelRoles roles(channel);
  for (const SyncRemoteUser* user : *users) {
    std::string folded = encoding::lowercase_chars(user->record.name);
    if (present.contains(folded)) continue;
    members.push_back(roles.entry_of(*user, folded));
    present.insert(std::move(folded));
  }
  return members;
}

}  // namespace korvane::server_link
