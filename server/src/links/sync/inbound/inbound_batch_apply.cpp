#include "links/sync/inbound/inbound_batch_apply.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/lock_rank/lock_rank.hpp"
#include "links/persistence/link_sync_replace.hpp"
#include "links/sync/inbound/inbound_channel_presence.hpp"
#include "links/sync/inbound/inbound_collisions.hpp"
#include "links/sync/inbound/local_session_removal.hpp"
#include "links/sync/inbound/remote_departures.hpp"
#include "links/sync/inbound/remote_user_projection.hpp"
#include "name_key.hpp"
#include "state/channels/list/operator_voice_changes.hpp"
#include "state/channels/membership/linked_channels.hpp"
#include "state/channels/membership/registry/registry_maintenance.hpp"

namespace korvane::link_sync_inbound {

namespace {

namespace hook_error = server_link::hook_error;
using remote_user_directory::PreparedDirectoryProjection;
using remote_user_directory::ProjectionDecision;
using remote_user_directory::RemoteUser;
using server_link::CollidingName;
using server_link::CollisionKind;
using server_link::HookResult;
using server_link::LinkSyncBatch;
using server_link::LinkSyncErrorId;

// The names of the collisions of the kind.
std::vector<std::string> names_of(const std::vector<CollidingName>& collisions, CollisionKind kind) {
  std::vector<std::string> names;
  for (const auto& collision : collisions) {
    if (collision.kind == kind) names.push_back(collision.name);
  }
  return names;
}

// The home server of the batch's user of the name (the peer's own users carry its id too).
std::int32_t home_server_of(const LinkSyncBatch& batch, const std::string& name) {
  const auto key = encoding::lowercase_chars(name);
  for (const auto& record : batch.users) {
    if (encoding::lowercase_chars(record.user.name) == key) return record.user.link_id;
  }
  return 0;
}

// The names held here that the batch ends: the sessions logged in, then the logins in progress.
std::vector<std::string> local_names_of(const std::vector<CollidingName>& collisions) {
  std::vector<std::string> names = names_of(collisions, CollisionKind::LocalSession);
  std::ranges::move(names_of(collisions, CollisionKind::LocalLogin), std::back_inserter(names));
  return names;
}

// The name keys the batch's users are not taken under: those of the sessions logged in here.
// A login in progress here gives way to the peer's user, which is taken as any other.
std::set<std::string> left_out_keys_of(const std::vector<CollidingName>& collisions) {
  std::set<std::string> keys;
  for (const auto& name : names_of(collisions, CollisionKind::LocalSession)) keys.insert(encoding::lowercase_chars(name));
  return keys;
}

// The name keys in first-seen order, each once.
std::vector<std::string> unique_keys(const std::vector<std::string>& names) {
  std::vector<std::string> keys;
  std::set<std::string> seen;
  for (const auto& name : names) {
    auto key = encoding::lowercase_chars(name);
    if (seen.insert(key).second) keys.push_back(std::move(key));
  }
  return keys;
}

// The batch's users and servers as the directory keeps them, with a copy of each user by name
// key for the channel step. Users whose names are in `left_out` (keys) are not taken.
struct DirectoryBatch {
  std::vector<RemoteUser> users;
  std::map<std::string, RemoteUser> by_key;
  std::vector<remote_user_directory::RemoteServer> servers;
};

DirectoryBatch directory_batch(const LinkSyncBatch& batch, server_link::LinkSessionRef link,
                               const std::set<std::string>& left_out) {
  const auto generation = link.generation;
  DirectoryBatch out;
  out.users.reserve(batch.users.size());
  for (const auto& record : batch.users) {
    auto key = encoding::lowercase_chars(record.user.name);
    if (left_out.contains(key)) continue;
    auto user = project_remote_user(record, generation);
    out.by_key.insert_or_assign(std::move(key), remote_user_directory::clone_remote_user(user));
    out.users.push_back(std::move(user));
  }
  for (const auto& server : batch.servers) out.servers.push_back(project_remote_server(server, generation));
  // The peer itself, when it did not announce itself: its users' whois names their server.
  const bool announced = std::ranges::any_of(batch.servers, [&](const auto& s) { return s.link_id == link.link_id; });
  if (!announced && !batch.peer_name.empty()) {
    const std::uint8_t utf8 = batch.dialect == server_link_transport::LinkDialect::Korvane ? 1 : 0;
    out.servers.push_back({link.link_id, batch.peer_name, batch.peer_alias, generation, utf8});
  }
  return out;
}

using PreparedAccounts = std::optional<server_link_persistence::PreparedLinkAccounts>;

// The batch's accounts checked and hashed before any lock is taken: one password hash per
// account would otherwise hold every lock of the commit for as long. Prepared from a copy: a
// batch found stale afterwards goes back with its accounts, for the next round to store.
HookResult<PreparedAccounts> prepare_accounts_ahead(const InboundSyncServices& services, const LinkSyncBatch& batch,
                                                    const BatchOptions& options) {
  if (!options.store_accounts || !batch.accounts) return PreparedAccounts{};
  if (!services.database) return std::unexpected(hook_error::kSyncPersistence);
  auto prepared = server_link_persistence::prepare_link_sync_accounts(*services.database, *batch.accounts, options.deadline);
  if (!prepared) return std::unexpected(hook_error::kSyncPersistence);
  return PreparedAccounts{std::move(*prepared)};
}

// Whether the registries moved since the preview, read without any lock held for long.
bool revisions_moved(const InboundSyncServices& services, const server_link::CollisionPreview& preview) {
  auto sessions = services.registry->revision();
  auto directory = services.directory->read_directory_revision();
  return !sessions || !directory || *sessions != preview.session_revision ||
         *directory != preview.directory_revision;
}

// The directory replaced by the batch and the store written inside the directory's hold: either
// both happen or neither does. The directory's projection; what the store added or updated (the
// accounts' name keys, the new bans) goes to written_records.
HookResult<PreparedDirectoryProjection> replace_directory_and_store(
    const InboundSyncServices& services, LinkSyncBatch& batch, DirectoryBatch& users, const BatchOptions& options,
    PreparedAccounts accounts, std::vector<server_link_persistence::AccountTransferTotals> totals,
    server_link_persistence::LinkSyncWritten& written_records) {
  std::optional<LinkSyncErrorId> failure;
  PreparedDirectoryProjection kept;
  auto decided = services.directory->project_inbound_sync(
      options.link.generation, std::move(users.users), std::move(users.servers),
      [&](PreparedDirectoryProjection& prepared) {
        if (!services.database) {
          failure = hook_error::kSyncPersistence;
          return ProjectionDecision::Discard;
        }
        using server_link_persistence::StoredRecords;
        auto written = server_link_persistence::write_prepared_link_sync(
            *services.database, std::move(batch.bans), std::move(accounts), std::move(totals), options.deadline,
            batch.keeps_own && batch.peer_reads_orders ? StoredRecords::KeptWithOrders
            : batch.keeps_own                          ? StoredRecords::Kept
            : batch.peer_reads_orders ? StoredRecords::ReplacedButOrdered
                                      : StoredRecords::Replaced);
        if (!written) {
          failure = hook_error::kSyncPersistence;
          return ProjectionDecision::Discard;
        }
        written_records = std::move(*written);
        kept = std::move(prepared);
        return ProjectionDecision::Commit;
      });
  if (!decided) return std::unexpected(hook_error::kSyncProjectionPrepare);
  if (failure) return std::unexpected(*failure);
  return kept;
}

struct ChannelOutcome {
  std::vector<ChannelNotification> notices;
  std::vector<ChannelMove> moves;
  std::optional<LinkSyncErrorId> failure;
};

// The voices the state gives its users who are online here now, set in their channels and
// written to the registered channels among them. A write that fails leaves the rest of the
// state applied and says so.
void persist_channel_voices(const InboundSyncServices& services, const LinkSyncBatch& batch,
                            const DirectoryBatch& users, const std::set<std::string>& collided_keys) {
  if (!services.channel_list) return;
  std::vector<channel_list::LinkedInitialVoice> voices;
  for (const auto& channel : batch.channels) {
    for (const auto& grant : channel.voices) {
      const auto key = encoding::lowercase_chars(grant.member);
      if (collided_keys.contains(key) || !users.by_key.contains(key)) continue;
      voices.push_back(channel_list::LinkedInitialVoice{channel.name, grant.member});
    }
  }
  if (voices.empty()) return;
  const std::lock_guard persisting(*services.voice_persistence);
  if (!channel_list::apply_linked_initial_voices(*services.channel_list, voices)) {
    services.log() << "KORVANE_SERVER_LINK_DEGRADED initial-channel-voice-persistence\n";
  }
}

// After the directory holds the batch: the link session's channel counts start again from the
// batch's memberships, the users of other sessions it took over or removed give up theirs, and
// the removed users' channels are told they left.
ChannelOutcome project_channel_memberships(const InboundSyncServices& services, const LinkSyncBatch& batch,
                                           const DirectoryBatch& users, const PreparedDirectoryProjection& prepared,
                                           server_link::LinkGeneration generation) {
  ChannelOutcome out;
  auto fail = [&](LinkSyncErrorId id) {
    out.failure = id;
    return std::move(out);
  };
  if (!channel_membership::forget_linked_server_channels(services.channels, generation)) {
    return fail(hook_error::kChannelPresence);
  }
  for (const auto& entry : prepared.collided) {
    if (!collect_remote_part_notices(services, entry.user, entry.channels, out.notices, out.moves)) {
      return fail(hook_error::kChannelNotification);
    }
  }
  std::set<std::string> collided_keys;
  for (const auto& name : prepared.collided_names) collided_keys.insert(encoding::lowercase_chars(name));
  // Every user another session reported (collided ones included) leaves that session's counts.
  for (const auto& entry : prepared.displaced) {
    for (const auto& channel : entry.channels) {
      if (!channel_membership::track_linked_channel_member(services.channels, entry.user.link, channel, false)) {
        return fail(hook_error::kChannelPresence);
      }
    }
  }
  // The channels the state defines are made with its settings before its members join them:
  // a join alone makes an unknown channel with default settings, which the definition would then
  // find already there. A channel this server has takes them only as a definition gives them.
  for (const auto& channel : batch.channels) {
    if (!channel.definition) continue;
    if (!channel_membership::apply_linked_channel_definition(services.channels, generation, *channel.definition)) {
      return fail(hook_error::kChannelDefinition);
    }
  }
  for (const auto& channel : batch.channels) {
    for (const auto& member : channel.members) {
      const auto key = encoding::lowercase_chars(member);
      if (collided_keys.contains(key)) continue;
      auto user = users.by_key.find(key);
      if (user == users.by_key.end()) continue;
      auto joined = join_remote_user_channels(services, user->second, {channel.name}, out.notices, out.moves);
      if (!joined) return fail(joined.error());
    }
  }
  persist_channel_voices(services, batch, users, collided_keys);
  return out;
}

// Who left (collided users) and who arrived (users not reported before by this server).
void announce_departures_and_arrivals(const InboundSyncServices& services, const DirectoryBatch& users,
                                      const PreparedDirectoryProjection& prepared) {
  if (!services.announcer) return;
  for (const auto& entry : prepared.collided) {
    services.announcer->user_departed(entry.user.nickname, entry.user.speed,
                                      (entry.user.mode_flags & remote_user_directory::kCloakedModeFlag) != 0);
  }
  std::set<std::string> collided_keys;
  for (const auto& name : prepared.collided_names) collided_keys.insert(encoding::lowercase_chars(name));
  for (const auto& [key, user] : users.by_key) {
    if (collided_keys.contains(key) || prepared.previous.contains(key)) continue;
    services.announcer->user_arrived(user.nickname, user.speed);
  }
}

// The notices to the members here and the parts to the announcer; the moves of a failed
// projection are dropped with it.
void finish_channels(const InboundSyncServices& services, ChannelOutcome& outcome) {
  if (outcome.failure) {
    services.log() << "KORVANE_CHANNEL_MEMBERSHIP_DEGRADED " << *outcome.failure << '\n';
    outcome.moves.clear();
    return;
  }
  deliver_channel_membership_notifications(services, std::move(outcome.notices));
  announce_channel_moves(services, outcome.moves, false);
}

std::vector<std::string> replaced_users_of(const PreparedDirectoryProjection& prepared,
                                           server_link::LinkGeneration generation) {
  std::vector<std::string> names;
  for (const auto& entry : prepared.displaced) {
    if (entry.user.link != generation) names.push_back(entry.user.nickname);
  }
  for (const auto& entry : prepared.collided) {
    if (std::ranges::find(names, entry.user.nickname) == names.end()) names.push_back(entry.user.nickname);
  }
  return names;
}

}  // namespace

HookResult<server_link::LinkSyncCommit> apply_previewed_link_sync(const InboundSyncServices& services,
                                                                   LinkSyncBatch batch,
                                                                   const server_link::CollisionPreview& preview,
                                                                   const BatchOptions& options) {
  DirectoryBatch users;
  PreparedDirectoryProjection prepared;
  ChannelOutcome channels;
  std::size_t sessions_ended = 0;
  std::vector<EndedLocalUser> ended_users;
  server_link_persistence::LinkSyncWritten written;
  if (revisions_moved(services, preview)) return server_link::LinkSyncCommit{server_link::StaleLinkSync{std::move(batch)}};
  auto accounts = prepare_accounts_ahead(services, batch, options);
  if (!accounts) return std::unexpected(accounts.error());
  {
    lock_rank::RankedLock ownership{*services.directory->user_ownership_lock(), lock_rank::LockRank::UserOwnership};
    auto fresh = preview_inbound_collisions(services, batch.users);
    if (!fresh) return std::unexpected(fresh.error());
    // The accounts stay prepared only for this call: a stale batch comes back without them being
    // stored, to be prepared again with the next preview.
    if (*fresh != preview) return server_link::LinkSyncCommit{server_link::StaleLinkSync{std::move(batch)}};
    if (!services.database) return std::unexpected(hook_error::kLocalSessionCleanupPrepare);

    const auto local_names = local_names_of(fresh->collisions);
    // A name a local session holds is kept by neither: the peer commits this server's state at
    // the same time and ends its own session of that name for this one, so keeping the peer's
    // user here would leave each server listing the other's ended session. A login in progress
    // has told nobody of its user: it ends and the peer's user is taken, as from a live record.
    const auto local_keys = unique_keys(local_names);
    users = directory_batch(batch, options.link, left_out_keys_of(fresh->collisions));
    // The registry is closed to everything else while the batch lives: taken only when local
    // sessions must go, and given back right after the store write.
    std::optional<session_registry::CollisionRemovalBatch> removal;
    // A commit that fails after the batch was taken gives it back: no local session ends for a
    // state that was not applied.
    const auto give_back = [&] {
      if (removal) services.registry->abandon_collision_removal(std::move(*removal));
      removal.reset();
    };
    if (!local_names.empty()) {
      auto users = local_users_of(services, local_names);
      if (!users) return std::unexpected(users.error());
      ended_users = std::move(*users);
      // The users' servers end their own sessions of these names and send their removals: a
      // login of one here waits until its removal is in (a commit that fails ends the link, and
      // the wait).
      for (const auto& name : names_of(fresh->collisions, CollisionKind::LocalSession)) {
        services.directory->awaited_removals().await(name, options.link.generation, home_server_of(batch, name),
                                                     remote_user_directory::AwaitedRemovals::Clock::now());
      }
      auto begun = services.registry->begin_collision_removal(local_names, *services.database);
      if (!begun) return std::unexpected(hook_error::kLocalSessionCleanupPrepare);
      removal.emplace(std::move(*begun));
      tell_ended_sessions_why(services, *removal);
      if (removal->removed_name_keys() != local_keys) {
        give_back();
        return std::unexpected(hook_error::kPreviewInvariant);
      }
    }
    auto totals = removal ? transfer_totals_of(*removal) : std::vector<server_link_persistence::AccountTransferTotals>{};
    auto replaced = replace_directory_and_store(services, batch, users, options, std::move(*accounts),
                                                std::move(totals), written);
    if (!replaced) {
      give_back();
      return std::unexpected(replaced.error());
    }
    prepared = std::move(*replaced);
    if (removal) {
      sessions_ended = removal->removals().size();
      services.registry->finish_collision_removal(std::move(*removal));
      removal.reset();
    }
    channels = project_channel_memberships(services, batch, users, prepared, options.link.generation);
  }
  finish_channels(services, channels);
  announce_ended_local_users(services, ended_users);
  announce_departures_and_arrivals(services, users, prepared);
  announce_channel_moves(services, channels.moves, true);
  return server_link::LinkSyncCommit{
      server_link::AppliedLinkSync{sessions_ended, replaced_users_of(prepared, options.link.generation),
                                   std::move(written.account_keys), std::move(written.added_bans)}};
}

HookResult<std::vector<CollidingName>> apply_inbound_link_sync_direct(const InboundSyncServices& services,
                                                                      LinkSyncBatch batch,
                                                                      const BatchOptions& options) {
  DirectoryBatch users;
  PreparedDirectoryProjection prepared;
  ChannelOutcome channels;
  std::vector<CollidingName> result;
  auto accounts = prepare_accounts_ahead(services, batch, options);
  if (!accounts) return std::unexpected(accounts.error());
  {
    lock_rank::RankedLock ownership{*services.directory->user_ownership_lock(), lock_rank::LockRank::UserOwnership};
    auto fresh = preview_inbound_collisions(services, batch.users);
    if (!fresh) return std::unexpected(fresh.error());
    const auto local_names = local_names_of(fresh->collisions);
    for (const auto& name : local_names) result.push_back(CollidingName{name, CollisionKind::LocalSession});
    const auto keys = unique_keys(local_names);
    users = directory_batch(batch, options.link, std::set<std::string>(keys.begin(), keys.end()));
    server_link_persistence::LinkSyncWritten written;
    auto replaced = replace_directory_and_store(services, batch, users, options, std::move(*accounts), {}, written);
    if (!replaced) return std::unexpected(replaced.error());
    prepared = std::move(*replaced);
    channels = project_channel_memberships(services, batch, users, prepared, options.link.generation);
  }
  finish_channels(services, channels);
  for (const auto& name : prepared.collided_names) result.push_back(CollidingName{name, CollisionKind::RemoteUser});
  announce_departures_and_arrivals(services, users, prepared);
  announce_channel_moves(services, channels.moves, true);
  return result;
}

}  // namespace korvane::link_sync_inbound
