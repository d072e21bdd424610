#pragma once
// A link-sync hook for the commit's tests: it answers like the inert hook unless a test set an
// answer, and records what the commit handed it.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "links/sync/link_sync_hook.hpp"

namespace korvane::server_link::testing {

class RecordingSyncHook final : public LinkSyncHook {
 public:
  LinkSyncLimits link_sync_limits() override { return limits ? *limits : inert_.link_sync_limits(); }
  HookResult<std::optional<InboundBan>> find_inbound_ban(
      std::string_view user, std::string_view address, std::int64_t now,
      std::optional<std::span<const server_link_persistence::LinkBanRecord>> received) override {
    ban_lookups.emplace_back(std::string(user) + "@" + std::string(address));
    if (user == banned_user) return InboundBan{.user_pattern = std::string(user), .address_pattern = "*",
                                               .admin = "op", .reason = "spam"};
    return inert_.find_inbound_ban(user, address, now, received);
  }
  HookResult<std::vector<CollidingName>> apply_inbound_link_sync_direct(LinkSessionRef link, LinkSyncBatch batch,
                                                                        LinkSyncDeadline deadline) override {
    return inert_.apply_inbound_link_sync_direct(link, std::move(batch), deadline);
  }
  HookResult<CollisionPreview> preview_sync_collisions(std::span<const IncomingUserRecord> users) override {
    ++previews;
    auto preview = inert_.preview_sync_collisions(users);
    if (preview) preview->collisions = collisions;
    return preview;
  }
  HookResult<void> check_collision_preview(const CollisionPreview& preview) override {
    return inert_.check_collision_preview(preview);
  }
  HookResult<LinkSyncCommit> apply_inbound_link_sync(LinkSyncBatch batch, const CollisionPreview&,
                                                     LinkSessionRef link, LinkSyncDeadline) override {
    applied_link = link;
    if (error) return std::unexpected(*error);
    if (stale_rounds > 0) {
      --stale_rounds;
      return LinkSyncCommit{StaleLinkSync{std::move(batch)}};
    }
    applied.push_back(std::move(batch));
    return LinkSyncCommit{AppliedLinkSync{}};
  }
  HookResult<UserSyncOutcome> apply_inbound_user_sync(const CollisionPreview& preview, LinkSessionRef link,
                                                      IncomingUserRecord user) override {
    user_syncs.push_back(user.user.name);
    if (stale_users != 0) {
      if (stale_users > 0) --stale_users;
      return UserSyncOutcome{StaleUserSync{std::move(user)}};
    }
    if (user_applied) return UserSyncOutcome{*user_applied};
    return inert_.apply_inbound_user_sync(preview, link, std::move(user));
  }
  void announce_departed_users(std::span<const DepartedUser> departures, std::uint8_t speed) override {
    inert_.announce_departed_users(departures, speed);
  }
  HookResult<std::optional<remote_user_directory::RemoteUser>> upsert_remote_user(
      std::string_view nickname, LinkSessionRef link, IncomingUserRecord record) override {
    upserts.emplace_back(nickname);
    return inert_.upsert_remote_user(nickname, link, std::move(record));
  }
  HookResult<UpsertNoticeResult> upsert_remote_user_with_notices(std::string_view nickname, LinkSessionRef link,
                                                                 IncomingUserRecord record) override {
    return inert_.upsert_remote_user_with_notices(nickname, link, std::move(record));
  }
  HookResult<void> apply_remote_kick(std::string_view nickname, LinkServerId link_id) override {
    kicks.emplace_back(nickname, link_id);
    if (on_kick) on_kick();
    if (kick_error) return std::unexpected(*kick_error);
    return inert_.apply_remote_kick(nickname, link_id);
  }
  HookResult<void> cleanup_colliding_local_sessions(std::string_view nickname) override {
    return inert_.cleanup_colliding_local_sessions(nickname);
  }
  void drop_offline_server_users(LinkServerId server, LinkGeneration generation) override {
    offline.emplace_back(server, generation);
    inert_.drop_offline_server_users(server, generation);
  }
  void apply_link_balance(LinkBalanceRecord record) override { balances.push_back(record.nickname); }
  void apply_points_link_update(LinkGeneration generation, LinkServerId link_id, std::string_view nickname,
                                std::int64_t balance) override {
    points_updates.emplace_back(std::string(nickname), balance);
    inert_.apply_points_link_update(generation, link_id, nickname, balance);
  }
  HookResult<void> project_inbound_stats(LinkServerId link_id, LinkGeneration, const server_link_transport::ServerStatsMessage&,
                                         bool replace) override {
    stats.emplace_back(link_id, replace);
    return {};
  }
  HookResult<void> project_server_alias(LinkServerId link_id, LinkGeneration generation,
                                        const server_link_transport::ServerAliasRecord& alias) override {
    aliases.emplace_back(link_id, alias.alias);
    if (alias_error) return std::unexpected(*alias_error);
    return inert_.project_server_alias(link_id, generation, alias);
  }
  HookResult<ChannelMembershipOutcome> apply_inbound_channel_membership(LinkServerId link_id, LinkGeneration generation,
                                                                        std::string_view nickname,
                                                                        std::string_view channel, bool join) override {
    memberships.push_back(std::string(join ? "join " : "part ") + std::string(nickname) + " " + std::string(channel));
    if (membership) return *membership;
    return inert_.apply_inbound_channel_membership(link_id, generation, nickname, channel, join);
  }
  HookResult<bool> apply_inbound_channel_definition(
      LinkGeneration generation, const channel_membership::LinkedChannelDefinition& definition) override {
    definitions.push_back(definition.name);
    if (definition_answer) return *definition_answer;
    if (created_channels.contains(definition.name)) return true;
    return inert_.apply_inbound_channel_definition(generation, definition);
  }
  HookResult<bool> channel_defined_by_link(LinkGeneration generation, std::string_view channel) override {
    if (link_defined_channels.contains(std::string(channel))) return true;
    return inert_.channel_defined_by_link(generation, channel);
  }
  HookResult<bool> remote_user_owned_by(LinkGeneration, std::string_view nickname) override {
    return nickname == owned_user;
  }
  void drop_link_users(LinkGeneration generation) override { dropped.push_back(generation); }
  HookResult<void> record_announced_server(LinkGeneration generation,
                                           const server_link_transport::ServerAnnouncement& announcement) override {
    announced_servers.emplace_back(announcement.link_id, generation);
    if (announced_server_error) return std::unexpected(*announced_server_error);
    return inert_.record_announced_server(generation, announcement);
  }

  // What the test sets.
  std::optional<LinkSyncLimits> limits;
  std::string banned_user;
  std::string owned_user;
  int stale_rounds = 0;
  std::optional<LinkSyncErrorId> error;
  std::vector<CollidingName> collisions;       // what every preview finds
  int stale_users = 0;                         // answers of one user's apply that come back stale; -1: all
  std::optional<AppliedUserSync> user_applied;  // the answer after them; none: the inert one
  std::optional<LinkSyncErrorId> kick_error;
  std::function<void()> on_kick;  // run as each kick is applied
  std::optional<LinkSyncErrorId> alias_error;
  std::optional<LinkSyncErrorId> announced_server_error;
  std::optional<HookResult<ChannelMembershipOutcome>> membership;
  std::optional<HookResult<bool>> definition_answer;
  std::set<std::string> created_channels;       // a definition of one of these makes it
  std::set<std::string> link_defined_channels;  // already made with the state the hook applied
  // What the commit handed over.
  std::vector<std::string> ban_lookups;
  int previews = 0;
  std::vector<LinkSyncBatch> applied;
  std::optional<LinkSessionRef> applied_link;
  std::vector<std::string> balances;
  std::vector<std::pair<LinkServerId, bool>> stats;
  std::vector<LinkGeneration> dropped;
  std::vector<std::string> user_syncs;
  std::vector<std::string> upserts;
  std::vector<std::pair<std::string, LinkServerId>> kicks;
  std::vector<std::pair<LinkServerId, LinkGeneration>> offline;
  std::vector<std::pair<LinkServerId, std::string>> aliases;
  std::vector<std::pair<LinkServerId, LinkGeneration>> announced_servers;  // (link id, generation)
  std::vector<std::pair<std::string, std::int64_t>> points_updates;
  std::vector<std::string> memberships;  // "join bob #jazz"
  std::vector<std::string> definitions;  // channel names

 private:
  InertLinkSyncHook inert_;
};

}  // namespace korvane::server_link::testing
