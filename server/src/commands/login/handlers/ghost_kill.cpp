#include "commands/login/handlers/ghost_kill.hpp"

#include <sstream>
#include <vector>

#include "frame.hpp"
#include "commands/operator_notices/terminals/terminal_disconnects.hpp"
#include "protocol/text/catalog.hpp"
#include "commands/user_services/hotlist_notices/hotlist_notices.hpp"
#include "state/session_registry/delivery/user_egress.hpp"
#include "wire_text.hpp"

namespace korvane::login_handlers {
namespace {

using protocol_text::Key;
using session_registry::EgressMessage;

constexpr std::uint8_t kGhostWallopCategory = 6;

// The kick frame with a reserved slot for it; none when either cannot be had.
struct ReservedKick {
  session_registry::EgressPermit permit;
  protocol::Bytes frame;
};

std::optional<ReservedKick> reserve_ghost_kick(const LoginHandlerContext& context,
                                               const session_registry::SessionSnapshot& session,
                                               std::string_view actor) {
  const std::string text =
      protocol_text::render_protocol_text(Key::GHOST_TARGET_KICK, context.notices.locale, {{"actor", actor}});
  auto encoded = protocol::encode_wire_text(text, session.identity.utf8_text);
  if (!encoded) return std::nullopt;
  auto frame = protocol::encode_error_message(encoded->view(), context.notices.max_payload);
  if (!frame) return std::nullopt;
  auto permit = session.egress.frame_sender.try_reserve();
  if (!permit) return std::nullopt;
  return ReservedKick{std::move(*permit), std::move(*frame)};
}

std::shared_ptr<UserOfflineBroadcaster> upgrade_offline_broadcaster(const GhostKillLinks& links) {
  if (!links.offline) return nullptr;
  auto held = links.offline->with([](std::weak_ptr<UserOfflineBroadcaster>& weak) { return weak.lock(); });
  if (!held) return nullptr;
  return std::move(*held);
}

// Whether the local user leaves the network by this kill.
bool local_ghost_goes_offline(const LoginHandlerContext& context, const GhostKill& kill,
                              const session_registry::SessionSnapshot& session) {
  auto current = context.notices.registry->snapshot_session(session.share_key);
  if (!current || !*current) return false;  // no longer registered: nothing to announce
  if (kill.kill_other_terminals) return true;
  // A query that fails counts as no other terminal: the announcement is not lost with it.
  auto others = context.notices.registry->other_terminals_of_session(session.share_key);
  return !others || others->empty();
}

bool remote_ghost_goes_offline(const LoginHandlerContext& context, const RemoteGhost& ghost) {
  if (!context.lookup.directory) return false;
  auto listed = context.lookup.directory->find_remote_user(ghost.user.nickname);
  if (!listed || !*listed) return false;
  return (*listed)->link == ghost.user.link && (*listed)->server_id == ghost.user.server_id;
}

}  // namespace

rt::Awaitable<void> execute_ghost_kill(const LoginHandlerContext& context, const GhostKillLinks& links,
                                       GhostKill kill) {
  const auto* local = std::get_if<LocalGhost>(&kill.target);
  const auto* remote = std::get_if<RemoteGhost>(&kill.target);
  const std::string target = local ? local->session.identity.display_name : remote->user.nickname;

  std::optional<ReservedKick> kick =
      local ? reserve_ghost_kick(context, local->session, kill.actor) : std::optional<ReservedKick>{};
  std::vector<session_registry::SessionSnapshot> others;
  if (local) {
    if (!kick) write_handler_line(context, "KORVANE_GHOST_DEGRADED target-notice");
    if (kill.kill_other_terminals) {
      auto listed = context.notices.registry->other_terminals_of_session(local->session.share_key);
      if (listed) {
        others = std::move(*listed);
      } else {
        write_handler_line(context, "KORVANE_MULTI_LOGIN_DEGRADED error_id=other-terminals");
      }
    }
  }

  const std::string reason(protocol_text::lookup_protocol_text(Key::GHOST_KILL_WALLOP, context.notices.locale));
  std::string wallop = protocol_text::render_protocol_text(
      Key::GHOST_KILL_WALLOP_2, context.notices.locale,
      {{"actor", kill.actor}, {"target", target}, {"reason", reason}});
  operator_notices::send_ghost_notice(context.notices, wallop, std::move(kill.notice));
  auto relaying = privileged_link_broadcast::broadcast_remote_wallop(context.links, kGhostWallopCategory, wallop);
  co_await std::move(relaying);

  const bool offline = local ? local_ghost_goes_offline(context, kill, local->session)
                             : remote_ghost_goes_offline(context, *remote);
  if (offline) {
    if (auto broadcaster = upgrade_offline_broadcaster(links)) {
      auto announcing = broadcaster->broadcast_user_offline(target);
      const bool announced = co_await std::move(announcing);
      if (!announced) write_handler_line(context, "KORVANE_GHOST_DEGRADED offline-broadcast");
    }
  }

  if (local) {
    const auto& session = local->session;
    if (kill.close_record) context.notices.registry->record_session_close_request(session.share_key, *kill.close_record);
    if (kick) {
      session_registry::EgressTarget addressed{
          .id = session.share_key.id, .generation = session.share_key.generation, .session_open = session.session_open};
      std::vector<protocol::Bytes> frames;
      frames.push_back(std::move(kick->frame));
      session_registry::send_user_egress_with_permit(
          std::move(kick->permit), session.egress.byte_budget,
          EgressMessage::targeted(EgressMessage::Kind::FramesThenClose, std::move(addressed), std::move(frames)));
    } else {
      session_registry::raise_stop_signal(session.egress);
    }
    if (!others.empty()) {
      operator_notices::DisconnectContext disconnect{.registry = context.notices.registry,
                                                     .max_payload = context.notices.max_payload,
                                                     .language = context.notices.locale,
                                                     .record_address = {},
                                                     .diagnostics = context.notices.diagnostics};
      operator_notices::disconnect_ghost_terminals(disconnect, std::move(others), false, kill.actor);
    }
  } else if (context.lookup.directory &&
             context.lookup.directory->remove_remote_user_if_owned(target, remote->user.link) ==
                 remote_user_directory::OwnedRemoval::Removed) {
    // The entry is gone: its watchers are told after every lock is released, unless a local
    // session holds the name by now.
    auto held_here = context.notices.registry->is_name_in_registry(target);
    if (held_here && !*held_here) {
      std::ostringstream lines;
      user_services::notify_hotlist_watchers(
          context.lookup.delivery(), user_services::HotlistChange{.user_name = target, .signed_on = false},
          lines);
      std::string line;
      std::istringstream written(lines.str());
      while (std::getline(written, line)) write_handler_line(context, line);
    }
  }
}

}  // namespace korvane::login_handlers
