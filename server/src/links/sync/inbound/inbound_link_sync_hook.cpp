#include "links/sync/inbound/inbound_link_sync_hook.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "links/extension/change_order.hpp"
#include "links/sync/inbound/held_channel_entries.hpp"
#include "links/sync/inbound/held_user_bans.hpp"
#include "links/sync/inbound/inbound_batch_apply.hpp"
#include "links/sync/inbound/inbound_collisions.hpp"
#include "links/sync/inbound/inbound_user_apply.hpp"
#include "links/sync/inbound/linked_channels_and_aliases.hpp"
#include "links/sync/inbound/remote_departures.hpp"
#include "links/sync/inbound/remote_kick.hpp"
#include "links/sync/inbound/remote_user_projection.hpp"
#include "links/sync/inbound/remote_user_ownership.hpp"
#include "state/channels/membership/linked_channels.hpp"
#include "storage/bans/user_state_order_rows.hpp"

namespace korvane::link_sync_inbound {

namespace hook_error = server_link::hook_error;
using server_link::HookResult;

InboundLinkSyncHook::InboundLinkSyncHook(InboundSyncServices services, StoreSlots store)
    : services_(std::move(services)), store_(std::move(store)) {}

server_link::LinkSyncLimits InboundLinkSyncHook::link_sync_limits() {
  return store_.limits ? store_.limits() : server_link::LinkSyncLimits{};
}

HookResult<std::optional<server_link::InboundBan>> InboundLinkSyncHook::find_inbound_ban(
    std::string_view user, std::string_view address, std::int64_t now,
    std::optional<std::span<const server_link_persistence::LinkBanRecord>> received) {
  if (!store_.find_ban) return std::nullopt;
  return store_.find_ban(user, address, now, received);
}

HookResult<std::vector<server_link::CollidingName>> InboundLinkSyncHook::apply_inbound_link_sync_direct(
    server_link::LinkSessionRef link, server_link::LinkSyncBatch batch, server_link::LinkSyncDeadline deadline) {
  const BatchOptions options{link, deadline, link_sync_limits().registered_sync == 1};
  return link_sync_inbound::apply_inbound_link_sync_direct(services_, std::move(batch), options);
}

HookResult<server_link::CollisionPreview> InboundLinkSyncHook::preview_sync_collisions(
    std::span<const server_link::IncomingUserRecord> users) {
  return preview_inbound_collisions(services_, users);
}

HookResult<void> InboundLinkSyncHook::check_collision_preview(const server_link::CollisionPreview& preview) {
  auto sessions = services_.registry->revision();
  if (!sessions) return std::unexpected(hook_error::kLocalSessionLookup);
  auto directory = services_.directory->read_directory_revision();
  if (!directory) return std::unexpected(hook_error::kSyncProjection);
  if (*sessions != preview.session_revision || *directory != preview.directory_revision) {
    return std::unexpected(hook_error::kPreviewStale);
  }
  return {};
}

HookResult<server_link::LinkSyncCommit> InboundLinkSyncHook::apply_inbound_link_sync(
    server_link::LinkSyncBatch batch, const server_link::CollisionPreview& preview, server_link::LinkSessionRef link,
    server_link::LinkSyncDeadline deadline) {
  const BatchOptions options{link, deadline, link_sync_limits().registered_sync == 1};
  return apply_previewed_link_sync(services_, std::move(batch), preview, options);
}

HookResult<server_link::UserSyncOutcome> InboundLinkSyncHook::apply_inbound_user_sync(
    const server_link::CollisionPreview& preview, server_link::LinkSessionRef link,
    server_link::IncomingUserRecord user) {
  return apply_inbound_user(services_, preview, link, std::move(user));
}

void InboundLinkSyncHook::announce_departed_users(std::span<const server_link::DepartedUser> departures,
                                                  std::uint8_t link_speed) {
  link_sync_inbound::announce_departed_users(services_, departures, link_speed);
}

HookResult<std::optional<remote_user_directory::RemoteUser>> InboundLinkSyncHook::upsert_remote_user(
    std::string_view nickname, server_link::LinkSessionRef link, server_link::IncomingUserRecord record) {
  return link_sync_inbound::upsert_remote_user(services_, nickname, link, std::move(record));
}

HookResult<server_link::UpsertNoticeResult> InboundLinkSyncHook::upsert_remote_user_with_notices(
    std::string_view nickname, server_link::LinkSessionRef link, server_link::IncomingUserRecord record) {
  return link_sync_inbound::upsert_remote_user_with_notices(services_, nickname, link, std::move(record));
}

HookResult<void> InboundLinkSyncHook::apply_remote_kick(std::string_view nickname, server_link::LinkServerId link_id) {
  return link_sync_inbound::apply_remote_kick(services_, nickname, link_id);
}

void InboundLinkSyncHook::removal_arrived(server_link::LinkServerId origin, std::string_view nickname) {
  services_.directory->awaited_removals().arrived(nickname, origin);
}

HookResult<void> InboundLinkSyncHook::cleanup_colliding_local_sessions(std::string_view nickname) {
  return link_sync_inbound::cleanup_colliding_local_sessions(services_, nickname);
}

void InboundLinkSyncHook::drop_offline_server_users(server_link::LinkServerId server,
                                                    server_link::LinkGeneration generation) {
  link_sync_inbound::drop_offline_server_users(services_, server, generation);
}

void InboundLinkSyncHook::apply_link_balance(server_link::LinkBalanceRecord record) {
  if (store_.apply_balance) store_.apply_balance(std::move(record));
}

void InboundLinkSyncHook::apply_points_link_update(server_link::LinkGeneration generation,
                                                   server_link::LinkServerId link_id, std::string_view nickname,
                                                   std::int64_t balance) {
  if (store_.apply_points_update) store_.apply_points_update(generation, link_id, nickname, balance);
}

HookResult<void> InboundLinkSyncHook::project_inbound_stats(server_link::LinkServerId link_id,
                                                            server_link::LinkGeneration generation,
                                                            const server_link_transport::ServerStatsMessage& stats,
                                                            bool replace) {
  remote_user_directory::StatsUpdate update{stats.values[0], stats.values[1], stats.values[2], stats.values[3],
                                            std::nullopt};
  if (stats.hub_state != server_link_transport::kHubUnknown) update.redirect = stats.hub_state == 1;
  auto stored = services_.directory->update_remote_server_stats(link_id, generation, update, replace);
  if (!stored || !*stored) return std::unexpected(hook_error::kStatsProjection);
  return {};
}

HookResult<void> InboundLinkSyncHook::project_server_alias(server_link::LinkServerId link_id,
                                                           server_link::LinkGeneration generation,
                                                           const server_link_transport::ServerAliasRecord& alias) {
  return project_linked_server_alias(services_, link_id, generation, alias);
}

HookResult<server_link::ChannelMembershipOutcome> InboundLinkSyncHook::apply_inbound_channel_membership(
    server_link::LinkServerId link_id, server_link::LinkGeneration generation, std::string_view nickname,
    std::string_view channel, bool join) {
  return apply_linked_channel_membership(services_, link_id, generation, nickname, channel, join);
}

HookResult<bool> InboundLinkSyncHook::apply_inbound_channel_definition(
    server_link::LinkGeneration generation, const channel_membership::LinkedChannelDefinition& definition) {
  return apply_linked_channel_definition(services_, generation, definition);
}

HookResult<std::vector<protocol::WireMessage>> InboundLinkSyncHook::held_channel_settings() {
  auto frames = held_channel_setting_frames(services_);
  if (!frames) return frames;
  // The entries follow the settings: a voice is settled once the channel's MODERATED letter is.
  auto entries = held_channel_entry_frames(services_);
  if (!entries) return std::unexpected(entries.error());
  std::ranges::move(*entries, std::back_inserter(*frames));
  return frames;
}

HookResult<std::vector<protocol::WireMessage>> InboundLinkSyncHook::held_user_bans() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const auto kept = std::chrono::duration_cast<std::chrono::milliseconds>(bans::kUserStateOrdersKept);
  return held_user_ban_frames(services_, now.count(), link_extension::change_clock_millis() - kept.count());
}

HookResult<bool> InboundLinkSyncHook::channel_defined_by_link(server_link::LinkGeneration generation,
                                                              std::string_view channel) {
  return channel_defined_by_link_generation(services_, generation, channel);
}

HookResult<bool> InboundLinkSyncHook::remote_user_owned_by(server_link::LinkGeneration generation,
                                                           std::string_view nickname) {
  auto found = services_.directory->find_remote_user(nickname);
  if (!found) return std::unexpected(hook_error::kSyncProjection);
  return found->has_value() && (*found)->link == generation;
}

void InboundLinkSyncHook::drop_link_users(server_link::LinkGeneration generation) {
  link_sync_inbound::drop_link_users(services_, generation);
}

HookResult<void> InboundLinkSyncHook::record_announced_server(
    server_link::LinkGeneration generation, const server_link_transport::ServerAnnouncement& announcement) {
  if (!services_.directory->record_remote_server(project_remote_server(announcement, generation))) {
    return std::unexpected(hook_error::kSyncProjection);
  }
  return {};
}

}  // namespace korvane::link_sync_inbound
