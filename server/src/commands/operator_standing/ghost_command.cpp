#include "commands/operator_standing/ghost_command.hpp"

#include <openssl/crypto.h>

#include <map>
#include <variant>

#include "commands/replies/reply_helpers.hpp"
#include "frame.hpp"
#include "commands/login/decision/ghost_rows.hpp"
#include "name_key.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "base/security/credential_form.hpp"
#include "wire_text.hpp"

namespace korvane::operator_standing {
namespace {

using protocol_text::Key;

constexpr std::uint64_t kGhostConsoleLevel = 5;
constexpr std::uint16_t kGhostListEndType = 8120;

// The actor as the registry holds it when the command starts.
struct GhostActorNow {
  std::optional<std::uint32_t> ipv4;
  bool utf8 = true;
};

// The actor's session now; none when it is gone. The console user has no address.
std::optional<GhostActorNow> read_ghost_actor(const GhostCommandContext& context, const GhostRequest& request) {
  if (!request.actor_session) return GhostActorNow{.ipv4 = std::nullopt, .utf8 = request.utf8};
  auto snapshot = context.standing.notices.registry->snapshot_session(*request.actor_session);
  if (!snapshot || !*snapshot) return std::nullopt;
  const auto& identity = (*snapshot)->identity;
  return GhostActorNow{.ipv4 = login::ipv4_of_field(identity.ipv4_field), .utf8 = identity.utf8_text};
}

// The text in the actor's encoding as a notice along the route, or as message 404.
std::optional<protocol::Bytes> ghost_reply(const GhostCommandContext& context, const GhostRequest& request,
                                           std::string_view text) {
  const protocol::NoticeRecipient recipient{.max_payload = context.standing.notices.max_payload,
                                            .utf8 = request.utf8};
  const auto encoded = command_replies::encode_optional_wire_text(text, request.utf8);
  if (!encoded) return std::nullopt;
  return command_replies::encode_optional_notice(*encoded, request.reply_route, recipient);
}

std::vector<protocol::Bytes> ghost_single_reply(const GhostCommandContext& context, const GhostRequest& request,
                                                std::string_view text) {
  std::vector<protocol::Bytes> replies;
  if (auto frame = ghost_reply(context, request, text)) replies.push_back(std::move(*frame));
  return replies;
}

std::vector<protocol::Bytes> ghost_denied(const GhostCommandContext& context, const GhostRequest& request) {
  return ghost_single_reply(
      context, request, protocol_text::lookup_protocol_text(Key::PERMISSION_DENIED_BODY, context.standing.notices.locale));
}

std::vector<protocol::Bytes> list_ghosts(const GhostCommandContext& context, const GhostRequest& request,
                                         const GhostActorNow& actor) {
  const auto& notices = context.standing.notices;
  std::vector<protocol::Bytes> replies;
  std::uint64_t listed = 0;
  const auto add_row = [&](std::string_view user, std::string_view server) {
    const std::string text =
        protocol_text::render_protocol_text(Key::GHOST_LIST_ROW, notices.locale, {{"username", user}, {"server", server}});
    if (auto frame = ghost_reply(context, request, text)) {
      replies.push_back(std::move(*frame));
      ++listed;
    }
  };

  if (actor.ipv4) {
    if (auto rows = notices.registry->published_presence_rows()) {
      for (auto row = login::next_ghost_presence_row(rows->begin(), rows->end(), *actor.ipv4, request.actor_name);
           row != rows->end();
           row = login::next_ghost_presence_row(std::next(row), rows->end(), *actor.ipv4, request.actor_name)) {
        add_row(row->display_name, notices.server_name.name());
      }
    }
    if (context.standing.directory) {
      // A poisoned directory leaves the linked servers' users out.
      auto servers = context.standing.directory->list_remote_servers();
      auto users = context.standing.directory->snapshot_remote_users();
      if (servers && users) {
        std::map<remote_user_directory::ServerId, const remote_user_directory::ServerListRow*> by_id;
        for (const auto& server : *servers) by_id.emplace(server.server_id, &server);
        const auto ipv4_of = [](const remote_user_directory::RemoteUser& user) { return user.ipv4; };
        for (auto user = login::next_ghost_remote_user(users->begin(), users->end(), *actor.ipv4, ipv4_of);
             user != users->end(); user = login::next_ghost_remote_user(std::next(user), users->end(), *actor.ipv4, ipv4_of)) {
          const auto server = by_id.find(user->server_id);
          if (server == by_id.end()) {
            operator_notices::write_diagnostic(notices.diagnostics, "KORVANE_GHOST_DEGRADED clone-server-alias-missing");
            continue;
          }
          const auto& row = *server->second;
          add_row(user->nickname, row.alias.empty() ? row.name : row.alias);
        }
      }
    }
  }

  if (request.reply_route) {
    const std::string total =
        protocol_text::render_protocol_text(Key::ITEMS_LISTED, notices.locale, {{"total", std::to_string(listed)}});
    if (auto frame = ghost_reply(context, request, total)) replies.push_back(std::move(*frame));
  } else if (auto end = protocol::encode_frame_bytes(kGhostListEndType, "", notices.max_payload)) {
    replies.push_back(std::move(*end));
  }
  return replies;
}

// Whether the encoded password equals the credential the link reported for the remote user.
bool remote_credential_matches(const remote_user_directory::RemoteUser& user, const protocol::SecretBytes& encoded) {
  if (!user.credential) return false;
  const std::string_view given = encoded.expose().view();
  const std::string& held = *user.credential;
  return held.size() == given.size() && CRYPTO_memcmp(held.data(), given.data(), held.size()) == 0;
}

// The target as it was checked.
using GhostTarget = std::variant<session_registry::SessionSnapshot, remote_user_directory::RemoteUser>;

// Whether the checked target is still there: the same local session, or the same remote user on
// the same server and link.
bool ghost_target_still_there(const GhostCommandContext& context, const GhostTarget& target) {
  if (const auto* local = std::get_if<session_registry::SessionSnapshot>(&target)) {
    auto now = context.standing.notices.registry->snapshot_session(local->share_key);
    return now && *now;
  }
  const auto& remote = std::get<remote_user_directory::RemoteUser>(target);
  if (!context.standing.directory) return false;
  auto now = context.standing.directory->find_remote_user(remote.nickname);
  return now && *now && (*now)->link == remote.link && (*now)->server_id == remote.server_id &&
         encoding::lowercase_chars((*now)->nickname) == encoding::lowercase_chars(remote.nickname);
}

rt::Awaitable<std::vector<protocol::Bytes>> kill_ghost(GhostCommandContext context, GhostRequest request,
                                                       GhostActorNow actor) {
  const auto& notices = context.standing.notices;
  const GhostArguments& arguments = *request.arguments;
  const auto user_name = protocol::decode_wire_text(arguments.user, request.utf8);
  if (!user_name) co_return std::vector<protocol::Bytes>{};
  const std::string target_key = encoding::lowercase_chars(*user_name);
  const std::string actor_key = encoding::lowercase_chars(request.actor_name);

  std::optional<GhostTarget> target;
  auto local = notices.registry->snapshot_primary_session_of_user(target_key);
  if (!local) co_return std::vector<protocol::Bytes>{};
  if (*local) {
    target.emplace(std::move(**local));
  } else if (context.standing.directory) {
    auto remote = context.standing.directory->find_remote_user(*user_name);
    if (!remote) co_return std::vector<protocol::Bytes>{};
    if (*remote) target.emplace(std::move(**remote));
  }
  if (!target) {
    const auto offline = protocol_text::render_private_message_offline_text(notices.locale, request.utf8, *user_name);
    std::vector<protocol::Bytes> replies;
    if (offline) {
      const protocol::NoticeRecipient recipient{.max_payload = notices.max_payload, .utf8 = request.utf8};
      if (auto frame = command_replies::encode_optional_notice(*offline, request.reply_route, recipient)) {
        replies.push_back(std::move(*frame));
      }
    }
    co_return replies;
  }

  auto* local_target = std::get_if<session_registry::SessionSnapshot>(&*target);
  auto* remote_target = std::get_if<remote_user_directory::RemoteUser>(&*target);
  const std::optional<std::uint32_t> target_ipv4 =
      local_target ? login::ipv4_of_field(local_target->identity.ipv4_field) : remote_target->ipv4;
  const std::uint64_t target_level = local_target ? local_target->identity.level : remote_target->level;
  if (target_key == actor_key || !actor.ipv4 || !target_ipv4 || *actor.ipv4 != *target_ipv4 ||
      target_level == kGhostConsoleLevel) {
    co_return ghost_denied(context, request);
  }

  const protocol::SecretBytes encoded = security::slavanap_encode_password(arguments.password);
  if (local_target && local_target->identity.user_id) {
    if (!context.standing.accounts) co_return std::vector<protocol::Bytes>{};
    auto verified = co_await login_auth::verify_ghost_password(*context.standing.accounts, request.slot, target_key,
                                                               *local_target->identity.user_id,
                                                               protocol::SecretBytes(arguments.password.expose().view()));
    if (!verified) co_return std::vector<protocol::Bytes>{};
    if (!*verified) co_return ghost_denied(context, request);
  } else if (local_target) {
    auto matched = notices.registry->check_session_encoded_password(local_target->share_key, encoded.expose().view());
    if (!matched || *matched != 1) co_return ghost_denied(context, request);
  } else if (!remote_credential_matches(*remote_target, encoded)) {
    co_return ghost_denied(context, request);
  }

  if (!confirm_actor_authority(context.standing, request.actor_session, request.actor_name, request.actor_level,
                               std::nullopt) ||
      !ghost_target_still_there(context, *target)) {
    co_return std::vector<protocol::Bytes>{};
  }

  const std::string target_name = local_target ? local_target->identity.display_name : remote_target->nickname;
  using KillTarget = decltype(login_handlers::GhostKill::target);
  KillTarget ghost = local_target ? KillTarget(login_handlers::LocalGhost{std::move(*local_target)})
                                  : KillTarget(login_handlers::RemoteGhost{std::move(*remote_target)});
  login_handlers::GhostKill kill{
      .target = std::move(ghost),
      .notice = operator_notices::OperatorNotice{.kind = operator_notices::NoticeKind::kill,
                                                 .actor_is_user = true,
                                                 .actor = request.actor_name,
                                                 .target = target_name,
                                                 .fields = {}},
      .actor = request.actor_name,
      .kill_other_terminals = true,
      .close_record = std::nullopt};
  const login_handlers::LoginHandlerContext kill_context{.notices = notices,
                                                         .lookup = context.standing.lookup(),
                                                         .links = context.links,
                                                         .reconnect_window = nullptr,
                                                         .login_rate_limits = nullptr,
                                                         .level_names = nullptr};
  auto killing = login_handlers::execute_ghost_kill(kill_context, context.kill_links, std::move(kill));
  co_await std::move(killing);
  co_return std::vector<protocol::Bytes>{};
}

}  // namespace

rt::Awaitable<std::vector<protocol::Bytes>> run_ghost_command(GhostCommandContext context, GhostRequest request) {
  const auto actor = read_ghost_actor(context, request);
  if (!actor || actor->utf8 != request.utf8) co_return std::vector<protocol::Bytes>{};
  if (!request.arguments) co_return list_ghosts(context, request, *actor);
  auto killing = kill_ghost(std::move(context), std::move(request), *actor);
  co_return co_await std::move(killing);
}

}  // namespace korvane::operator_standing
