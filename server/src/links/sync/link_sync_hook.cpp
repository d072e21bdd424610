#include "links/sync/link_sync_hook.hpp"

#include <limits>

namespace korvane::server_link {

// No limits of its own (every bit set marks "no value") and no account synchronisation.
LinkSyncLimits InertLinkSyncHook::link_sync_limits() {
  constexpr auto kNoValue = std::numeric_limits<std::uint64_t>::max();
  return LinkSyncLimits{kNoValue, kNoValue, 0};
}

HookResult<std::optional<InboundBan>> InertLinkSyncHook::find_inbound_ban(
    std::string_view, std::string_view, std::int64_t,
    std::optional<std::span<const server_link_persistence::LinkBanRecord>>) {
  return std::nullopt;
}

HookResult<std::vector<CollidingName>> InertLinkSyncHook::apply_inbound_link_sync_direct(LinkSessionRef,
                                                                                         LinkSyncBatch,
                                                                                         LinkSyncDeadline) {
  return std::vector<CollidingName>{};
}

HookResult<CollisionPreview> InertLinkSyncHook::preview_sync_collisions(std::span<const IncomingUserRecord>) {
  return CollisionPreview{};
}

HookResult<void> InertLinkSyncHook::check_collision_preview(const CollisionPreview&) { return {}; }

HookResult<LinkSyncCommit> InertLinkSyncHook::apply_inbound_link_sync(LinkSyncBatch, const CollisionPreview&,
                                                                      LinkSessionRef, LinkSyncDeadline) {
  return LinkSyncCommit{AppliedLinkSync{}};
}

// Nothing was added anywhere, so no name is reported as affected.
HookResult<UserSyncOutcome> InertLinkSyncHook::apply_inbound_user_sync(const CollisionPreview&, LinkSessionRef,
                                                                       IncomingUserRecord) {
  return UserSyncOutcome{AppliedUserSync{.kind = UserSyncKind::Added, .affected = {}}};
}

void InertLinkSyncHook::announce_departed_users(std::span<const DepartedUser>, std::uint8_t) {}

HookResult<std::optional<remote_user_directory::RemoteUser>> InertLinkSyncHook::upsert_remote_user(
    std::string_view, LinkSessionRef, IncomingUserRecord) {
  return std::nullopt;
}

HookResult<UpsertNoticeResult> InertLinkSyncHook::upsert_remote_user_with_notices(std::string_view, LinkSessionRef,
                                                                                  IncomingUserRecord) {
  return UpsertNoticeResult::Added;
}

HookResult<void> InertLinkSyncHook::apply_remote_kick(std::string_view, LinkServerId) { return {}; }

HookResult<void> InertLinkSyncHook::cleanup_colliding_local_sessions(std::string_view) {
  return std::unexpected(hook_error::kCollisionMissing);
}

void InertLinkSyncHook::drop_offline_server_users(LinkServerId, LinkGeneration) {}

void InertLinkSyncHook::apply_link_balance(LinkBalanceRecord) {}

void InertLinkSyncHook::apply_points_link_update(LinkGeneration, LinkServerId, std::string_view, std::int64_t) {}

HookResult<void> InertLinkSyncHook::project_inbound_stats(LinkServerId, LinkGeneration,
                                                          const server_link_transport::ServerStatsMessage&, bool) {
  return {};
}

HookResult<void> InertLinkSyncHook::project_server_alias(LinkServerId, LinkGeneration,
                                                         const server_link_transport::ServerAliasRecord&) {
  return {};
}

HookResult<void> InertLinkSyncHook::record_announced_server(LinkGeneration,
                                                            const server_link_transport::ServerAnnouncement&) {
  return {};
}

HookResult<ChannelMembershipOutcome> InertLinkSyncHook::apply_inbound_channel_membership(LinkServerId,
                                                                                         LinkGeneration,
                                                                                         std::string_view,
                                                                                         std::string_view, bool) {
  return ChannelMembershipOutcome{};
}

HookResult<bool> InertLinkSyncHook::apply_inbound_channel_definition(
    LinkGeneration, const channel_membership::LinkedChannelDefinition&) {
  return false;
}

HookResult<bool> InertLinkSyncHook::channel_defined_by_link(LinkGeneration, std::string_view) { return false; }

HookResult<bool> InertLinkSyncHook::remote_user_owned_by(LinkGeneration, std::string_view) { return false; }

void InertLinkSyncHook::drop_link_users(LinkGeneration) {}

std::shared_ptr<LinkSyncHook> new_inert_link_sync_hook() { return std::make_shared<InertLinkSyncHook>(); }

}  // namespace korvane::server_link
