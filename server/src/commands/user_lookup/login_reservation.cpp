#include "commands/user_lookup/login_reservation.hpp"

#include "name_key.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"

namespace korvane::user_lookup {

std::expected<session_registry::SessionHandle, LoginNickRefusal> reserve_login_nick(
    const LookupContext& context, const GuildNameHolder* guild, std::string_view nickname,
    const LoginNickRequest& request) {
  const auto refused = [](LoginNickRefusalKind kind) { return std::unexpected(LoginNickRefusal{kind, std::nullopt}); };
  auto ownership = context.registry->hold_login_ownership();
  auto presence = resolve_login_nick_presence(context, nickname);
  if (!presence) return refused(LoginNickRefusalKind::Unavailable);
  if (*presence && std::holds_alternative<RemoteTerminal>((*presence)->terminal)) {
    return refused(LoginNickRefusalKind::HeldRemotely);
  }
  // A name a collision with a linked server's user just ended is still held there until that
  // server's removal of it arrives: a session admitted before would be ended by it.
  if (!*presence && context.directory &&
      context.directory->awaited_removals().awaited(nickname, remote_user_directory::AwaitedRemovals::Clock::now())) {
    return refused(LoginNickRefusalKind::HeldRemotely);
  }
  const auto key = encoding::lowercase_chars(nickname);
  if (!*presence && guild != nullptr && guild->presence_has_name(key)) {
    return refused(LoginNickRefusalKind::HeldByGuild);
  }
  auto reserved = request.additional ? context.registry->reserve_additional_session(key, request.session_id)
                                     : context.registry->reserve_session(key, request.session_id);
  if (!reserved) {
    if (reserved.error() == session_registry::SessionRegistryError::LockPoisoned) {
      return refused(LoginNickRefusalKind::Unavailable);
    }
    return std::unexpected(LoginNickRefusal{LoginNickRefusalKind::Registry, reserved.error()});
  }
  return *reserved;
}

}  // namespace korvane::user_lookup
