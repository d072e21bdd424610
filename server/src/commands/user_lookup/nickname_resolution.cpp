#include "commands/user_lookup/nickname_resolution.hpp"

#include "name_key.hpp"
#include "commands/live_settings/live_settings.hpp"

namespace korvane::user_lookup {

namespace {

using remote_user_directory::RemoteUser;
using session_registry::LocalTarget;

// Where the user is: its primary local session, or its directory record.
struct Located {
  std::optional<LocalTarget> local;
  std::optional<RemoteUser> remote;
};

// The directory's record of a user who is not here.
Resolution<RemoteUser> find_remote(const LookupContext& context, const std::string& key) {
  if (!context.directory) return std::nullopt;
  auto remote = context.directory->find_remote_user(key);
  if (!remote) return std::unexpected(ResolveError::Unavailable);
  return std::move(*remote);
}

Resolution<Located> locate(const LookupContext& context, const std::string& key) {
  auto primary = context.registry->snapshot_primary_session_of_user(key);
  if (!primary) return std::unexpected(ResolveError::Unavailable);
  if (*primary) {
    const auto handle = (*primary)->share_key;
    return Located{LocalTarget{std::move(**primary), key, handle}, std::nullopt};
  }
  auto remote = find_remote(context, key);
  if (!remote) return std::unexpected(remote.error());
  if (!*remote) return std::nullopt;
  return Located{std::nullopt, std::move(**remote)};
}

// The text flag of a remote user's server; none when the server is not known.
Resolution<std::uint8_t> server_text_flag(const LookupContext& context, const RemoteUser& user) {
  auto server = context.directory->find_remote_server_by_id(user.server_id);
  if (!server) return std::unexpected(ResolveError::Unavailable);
  if (!*server) return std::nullopt;
  return (*server)->text_flag;
}

template <class T, class Local, class Remote>
Resolution<T> resolve(const LookupContext& context, std::string_view nickname, Local on_local, Remote on_remote) {
  const auto key = encoding::lowercase_chars(nickname);
  auto located = locate(context, key);
  if (!located) return std::unexpected(located.error());
  if (!*located) return std::nullopt;
  if ((*located)->local) return on_local(std::move(*(*located)->local));
  return on_remote(std::move(*(*located)->remote));
}

}  // namespace

Resolution<ResolvedUser> resolve_local_or_remote_user(const LookupContext& context, std::string_view nickname) {
  return resolve<ResolvedUser>(
      context, nickname,
      [](LocalTarget local) -> Resolution<ResolvedUser> {
        const auto& identity = local.snapshot.identity;
        return ResolvedUser{identity.level, identity.display_name, std::move(local)};
      },
      [](RemoteUser remote) -> Resolution<ResolvedUser> {
        const auto level = remote.level;
        auto name = remote.nickname;
        return ResolvedUser{level, std::move(name), RemoteTerminal{std::move(remote)}};
      });
}

Resolution<ResolvedUserWithServer> resolve_user_with_server(const LookupContext& context,
                                                            std::string_view nickname) {
  return resolve<ResolvedUserWithServer>(
      context, nickname,
      [](LocalTarget local) -> Resolution<ResolvedUserWithServer> {
        const auto& identity = local.snapshot.identity;
        const std::uint8_t flag = identity.utf8_text ? 1 : 0;
        return ResolvedUserWithServer{identity.level, identity.display_name, std::move(local), flag};
      },
      [&](RemoteUser remote) -> Resolution<ResolvedUserWithServer> {
        auto flag = server_text_flag(context, remote);
        if (!flag) return std::unexpected(flag.error());
        if (!*flag) return std::nullopt;
        const auto level = remote.level;
        auto name = remote.nickname;
        return ResolvedUserWithServer{level, std::move(name), RemoteTerminal{std::move(remote)}, **flag};
      });
}

// A private message reads the user who is here in one hold of the registry, without its snapshots.
Resolution<MessageRecipient> resolve_message_recipient(const LookupContext& context, std::string_view nickname) {
  auto key = encoding::lowercase_chars(nickname);
  auto local = context.registry->read_message_recipient(key);
  if (!local) return std::unexpected(ResolveError::Unavailable);
  if (*local) {
    auto& read = **local;
    bool any_open = false;
    bool all_hide = true;
    for (const auto& session : read.terminals) {
      if (!session.open) continue;
      any_open = true;
      all_hide = all_hide && (session.hidden_categories & kMsgCategory) != 0;
    }
    const auto text_flag = static_cast<std::uint8_t>(read.utf8_text ? 1 : 0);
    return MessageRecipient{LocalRecipient{std::move(key), std::move(read.display_name), std::move(read.terminals)},
                            read.level, read.cloaked, any_open && all_hide, text_flag};
  }
  auto remote = find_remote(context, key);
  if (!remote) return std::unexpected(remote.error());
  if (!*remote) return std::nullopt;
  auto flag = server_text_flag(context, **remote);
  if (!flag) return std::unexpected(flag.error());
  if (!*flag) return std::nullopt;
  const auto level = (*remote)->level;
  const bool cloaked = ((*remote)->mode_flags & remote_user_directory::kCloakedModeFlag) != 0;
  const bool msg_off = ((*remote)->user_mode_mask & kMsgCategory) != 0;
  return MessageRecipient{RemoteTerminal{std::move(**remote)}, level, cloaked, msg_off, **flag};
}

Resolution<OperatorTarget> resolve_operator_target(const LookupContext& context, std::string_view nickname) {
  return resolve<OperatorTarget>(
      context, nickname,
      [](LocalTarget local) -> Resolution<OperatorTarget> {
        const auto identity = local.snapshot.identity;
        return OperatorTarget{std::move(local), identity.level, identity.display_name, identity.link_speed};
      },
      [](RemoteUser remote) -> Resolution<OperatorTarget> {
        const auto level = remote.level;
        const auto speed = remote.speed;
        auto name = remote.nickname;
        return OperatorTarget{RemoteTerminal{std::move(remote)}, level, std::move(name), speed};
      });
}

Resolution<LoginNickPresence> resolve_login_nick_presence(const LookupContext& context, std::string_view nickname) {
  return resolve<LoginNickPresence>(
      context, nickname,
      [](LocalTarget local) -> Resolution<LoginNickPresence> {
        const auto& identity = local.snapshot.identity;
        return LoginNickPresence{identity.level, (identity.hidden_categories & kSamenicCategory) != 0,
                                 static_cast<std::uint8_t>(identity.utf8_text ? 1 : 0), std::move(local)};
      },
      [&](RemoteUser remote) -> Resolution<LoginNickPresence> {
        auto flag = server_text_flag(context, remote);
        if (!flag) return std::unexpected(flag.error());
        const auto level = remote.level;
        const bool samenic_off = (remote.user_mode_mask & kSamenicCategory) != 0;
        return LoginNickPresence{level, samenic_off, flag->value_or(kTextFlagUnknown),
                                 RemoteTerminal{std::move(remote)}};
      });
}

Resolution<NickOrConsole> resolve_nick_or_console(const LookupContext& context, std::string_view nickname) {
  if (context.console_nick) {
    auto console = live_settings::read_console_nick(*context.console_nick);
    if (!console.empty() && encoding::lowercase_chars(console) == encoding::lowercase_chars(nickname)) {
      const std::uint8_t speed = context.console_speed ? context.console_speed->speed.load() : 0;
      return NickOrConsole{std::move(console), speed, false};
    }
  }
  return resolve<NickOrConsole>(
      context, nickname,
      [](LocalTarget local) -> Resolution<NickOrConsole> {
        const auto& identity = local.snapshot.identity;
        return NickOrConsole{identity.display_name, identity.link_speed, identity.cloaked};
      },
      [](RemoteUser remote) -> Resolution<NickOrConsole> {
        const bool cloaked = (remote.mode_flags & remote_user_directory::kCloakedModeFlag) != 0;
        return NickOrConsole{remote.nickname, remote.speed, cloaked};
      });
}

std::optional<UserTerminal> terminal_for_session(const LookupContext& context, std::string_view nickname,
                                                 const session_registry::SessionHandle& handle) {
  auto key = encoding::lowercase_chars(nickname);
  auto entry = context.registry->snapshot_session_of_user(key, handle);
  if (!entry || !*entry) return std::nullopt;
  return LocalTarget{std::move(**entry), std::move(key), handle};
}

}  // namespace korvane::user_lookup
