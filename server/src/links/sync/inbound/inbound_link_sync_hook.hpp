#pragma once
// The link-sync hook the service installs into the link runtime: every slot of LinkSyncHook
// over the session registry, the remote-user directory, the channel registry and main.sqlite.
// The store-side slots (sync limits, ban lookup, balances) are handed in as functions by the
// start-up; without one a slot answers as the inert hook does. Server aliases and channel
// definitions after a link's initial synchronisation change nothing yet.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "links/sync/inbound/inbound_sync_services.hpp"
#include "links/sync/link_sync_hook.hpp"

namespace korvane::link_sync_inbound {

struct StoreSlots {
  std::function<server_link::LinkSyncLimits()> limits;
  std::function<server_link::HookResult<std::optional<server_link::InboundBan>>(
      std::string_view user, std::string_view address, std::int64_t now,
      std::optional<std::span<const server_link_persistence::LinkBanRecord>> received)>
      find_ban;
  std::function<void(server_link::LinkBalanceRecord)> apply_balance;
  std::function<void(server_link::LinkGeneration, server_link::LinkServerId, std::string_view, std::int64_t)>
      apply_points_update;
};

class InboundLinkSyncHook final : public server_link::LinkSyncHook {
 public:
  InboundLinkSyncHook(InboundSyncServices services, StoreSlots store);

  server_link::LinkSyncLimits link_sync_limits() override;
  server_link::HookResult<std::optional<server_link::InboundBan>> find_inbound_ban(
      std::string_view user, std::string_view address, std::int64_t now,
      std::optional<std::span<const server_link_persistence::LinkBanRecord>> received) override;
  server_link::HookResult<std::vector<server_link::CollidingName>> apply_inbound_link_sync_direct(
      server_link::LinkSessionRef link, server_link::LinkSyncBatch batch,
      server_link::LinkSyncDeadline deadline) override;
  server_link::HookResult<server_link::CollisionPreview> preview_sync_collisions(
      std::span<const server_link::IncomingUserRecord> users) override;
  server_link::HookResult<void> check_collision_preview(const server_link::CollisionPreview& preview) override;
  server_link::HookResult<server_link::LinkSyncCommit> apply_inbound_link_sync(
      server_link::LinkSyncBatch batch, const server_link::CollisionPreview& preview,
      server_link::LinkSessionRef link, server_link::LinkSyncDeadline deadline) override;
  server_link::HookResult<server_link::UserSyncOutcome> apply_inbound_user_sync(
      const server_link::CollisionPreview& preview, server_link::LinkSessionRef link,
      server_link::IncomingUserRecord user) override;
  void announce_departed_users(std::span<const server_link::DepartedUser> departures,
                               std::uint8_t link_speed) override;
  server_link::HookResult<std::optional<remote_user_directory::RemoteUser>> upsert_remote_user(
      std::string_view nickname, server_link::LinkSessionRef link, server_link::IncomingUserRecord record) override;
  server_link::HookResult<server_link::UpsertNoticeResult> upsert_remote_user_with_notices(
      std::string_view nickname, server_link::LinkSessionRef link, server_link::IncomingUserRecord record) override;
  server_link::HookResult<void> apply_remote_kick(std::string_view nickname,
                                                  server_link::LinkServerId link_id) override;
  void removal_arrived(server_link::LinkServerId origin, std::string_view nickname) override;
  server_link::HookResult<void> cleanup_colliding_local_sessions(std::string_view nickname) override;
  void drop_offline_server_users(server_link::LinkServerId server, server_link::LinkGeneration generation) override;
  void apply_link_balance(server_link::LinkBalanceRecord record) override;
  void apply_points_link_update(server_link::LinkGeneration generation, server_link::LinkServerId link_id,
                                std::string_view nickname, std::int64_t balance) override;
  server_link::HookResult<void> project_inbound_stats(server_link::LinkServerId link_id,
                                                      server_link::LinkGeneration generation,
                                                      const server_link_transport::ServerStatsMessage& stats,
                                                      bool replace) override;
  server_link::HookResult<void> project_server_alias(server_link::LinkServerId link_id,
                                                     server_link::LinkGeneration generation,
                                                     const server_link_transport::ServerAliasRecord& alias) override;
  server_link::HookResult<server_link::ChannelMembershipOutcome> apply_inbound_channel_membership(
      server_link::LinkServerId link_id, server_link::LinkGeneration generation, std::string_view nickname,
      std::string_view channel, bool join) override;
  server_link::HookResult<bool> apply_inbound_channel_definition(
      server_link::LinkGeneration generation, const channel_membership::LinkedChannelDefinition& definition) override;
  server_link::HookResult<bool> channel_defined_by_link(server_link::LinkGeneration generation,
                                                        std::string_view channel) override;
  server_link::HookResult<std::vector<protocol::WireMessage>> held_channel_settings() override;
  server_link::HookResult<std::vector<protocol::WireMessage>> held_user_bans() override;
  server_link::HookResult<bool> remote_user_owned_by(server_link::LinkGeneration generation,
                                                     std::string_view nickname) override;
  void drop_link_users(server_link::LinkGeneration generation) override;
  server_link::HookResult<void> record_announced_server(
      server_link::LinkGeneration generation,
      const server_link_transport::ServerAnnouncement& announcement) override;

 private:
  InboundSyncServices services_;
  StoreSlots store_;
};

}  // namespace korvane::link_sync_inbound
