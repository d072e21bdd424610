#include "links/sync/inbound/local_session_removal.hpp"

#include <chrono>
#include <utility>

#include "messages/operator_commands/friends.hpp"
#include "name_key.hpp"
#include "protocol/text/renderers/user_renderers.hpp"

namespace korvane::link_sync_inbound {

namespace hook_error = server_link::hook_error;

std::vector<server_link_persistence::AccountTransferTotals> transfer_totals_of(
    const session_registry::CollisionRemovalBatch& batch) {
  std::vector<server_link_persistence::AccountTransferTotals> totals;
  totals.reserve(batch.write_backs().size());
  for (const auto& write_back : batch.write_backs()) {
    totals.push_back({write_back.user_id, static_cast<std::int64_t>(write_back.downloads_total),
                      static_cast<std::int64_t>(write_back.uploads_total)});
  }
  return totals;
}

void tell_ended_sessions_why(const InboundSyncServices& services, session_registry::CollisionRemovalBatch& batch) {
  batch.say_why([locale = services.locale, limit = services.max_frame_length](bool utf8) -> std::optional<protocol::Bytes> {
    const auto text = protocol_text::render_duplicate_username_rejection_text(locale, utf8);
    if (!text) return std::nullopt;
    auto frame = protocol::encode_login_error(*text, limit);
    if (!frame) return std::nullopt;
    return std::move(*frame);
  });
}

server_link::HookResult<std::size_t> end_local_sessions(const InboundSyncServices& services,
                                                        std::span<const std::string> names) {
  if (!services.database) return std::unexpected(hook_error::kLocalSessionCleanup);
  auto batch = services.registry->begin_collision_removal(names, *services.database);
  if (!batch) {
    return std::unexpected(batch.error() == session_registry::SessionRegistryError::LockPoisoned
                               ? hook_error::kLocalSessionLookup
                               : hook_error::kLocalSessionCleanup);
  }
  tell_ended_sessions_why(services, *batch);
  const std::size_t ended = batch->removals().size();
  if (!batch->write_backs().empty()) {
    auto written = server_link_persistence::replace_from_link_sync(
        *services.database, std::nullopt, std::nullopt, transfer_totals_of(*batch),
        std::chrono::steady_clock::time_point::max());
    if (!written) services.log() << "KORVANE_SERVER_LINK_DEGRADED local-session-cleanup-totals\n";
  }
  services.registry->finish_collision_removal(std::move(*batch));
  return ended;
}

server_link::HookResult<std::vector<EndedLocalUser>> local_users_of(const InboundSyncServices& services,
                                                                     std::span<const std::string> names) {
  std::vector<EndedLocalUser> users;
  for (const auto& name : names) {
    auto primary = services.registry->snapshot_primary_session_of_user(encoding::lowercase_chars(name));
    if (!primary) return std::unexpected(hook_error::kLocalSessionLookup);
    if (!*primary) continue;
    const auto& identity = (*primary)->identity;
    users.push_back({identity.display_name, identity.link_speed, identity.cloaked});
  }
  return users;
}

void announce_ended_local_users(const InboundSyncServices& services, const std::vector<EndedLocalUser>& users) {
  if (!services.announcer) return;
  for (const auto& user : users) services.announcer->user_departed(user.nickname, user.speed, user.quiet);
}

}  // namespace korvane::link_sync_inbound
